// The candidates' floors by the floor's rule: each seed's floor factory
// derived once, each block's hash and bedrock threshold once.
#pragma once

#include "lib/floor-map/advice.hpp"
#include "lib/predicate/floor_rule.hpp"
#include "lib/reader/known_blocks.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace seedsift {

// What the block at `at` asks of a factory's draw.
inline BlockDraw blockDraw(BlockAt at) {
  return BlockDraw{world::positionHash({at.x, at.y, at.z}),
                   world::bedrockThreshold(at.y)};
}

// The blocks in which the floors of two unrelated seeds differ, on average:
// a block with bedrock under a share q of the draws differs with chance
// 2 q (1 - q).
inline double unrelatedDifference(const std::vector<BlockAt> &blocks) {
  double differing = 0;
  for (const BlockAt &at : blocks) {
    const double q = world::bedrockThreshold(at.y) / double(1u << 24);
    differing += 2 * q * (1 - q);
  }
  return differing;
}

// Whether the seed's floor has every row of the table as the table says.
inline bool agreesWithTable(uint64_t seed, const std::vector<TableRow> &rows) {
  const world::Factory factory = world::floorFactory(seed);
  for (const TableRow &row : rows) {
    if (int32_t{world::isBedrock({row.x, row.y, row.z}, factory)} !=
        row.expected) {
      return false;
    }
  }
  return true;
}

// The floors of `seeds` at `blocks`.
inline CandidateFloors
candidateFloors(const std::vector<uint64_t> &seeds,
                const std::vector<BlockAt> &blocks, unsigned threads,
                Instructions instructions = Instructions::fastest) {
  std::vector<world::Factory> factories;
  factories.reserve(seeds.size());
  for (const uint64_t seed : seeds) {
    factories.push_back(world::floorFactory(seed));
  }
  std::vector<BlockDraw> draws;
  draws.reserve(blocks.size());
  for (const BlockAt &at : blocks) {
    draws.push_back(blockDraw(at));
  }
  return drawCandidateFloors(std::move(factories), blocks, draws, threads,
                             instructions);
}

} // namespace seedsift
