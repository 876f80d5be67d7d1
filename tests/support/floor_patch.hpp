// Tables read off one seed's floor, as a user reads them: every block of a
// square patch at heights -63 to -60, the most telling first.
#pragma once

#include "tests/support/under_test.hpp"

#include "lib/predicate/block_facts.hpp"
#include "lib/search/search_kernel.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace seedsift {

// The chance that a random seed gives `block` its expected answer, in draws.
inline uint32_t drawsGiving(const KnownBlock &block) {
  const uint32_t threshold = bedrockThreshold(block.pos);
  return block.expected == 1 ? threshold : (1u << 24) - threshold;
}

// The `rows` most telling blocks of the side x side patch at (x0, z0) under
// `seed`: the rarer a block's answer, the earlier it stands.
inline std::vector<KnownBlock> floorPatch(uint64_t seed, int32_t x0, int32_t z0,
                                          int32_t side, std::size_t rows) {
  const RandomState factory = floorFactory(seed);
  std::vector<KnownBlock> blocks;
  for (int32_t y = -63; y <= -60; ++y) {
    for (int32_t x = x0; x < x0 + side; ++x) {
      for (int32_t z = z0; z < z0 + side; ++z) {
        const Position pos{x, y, z};
        blocks.push_back(KnownBlock{pos, isBedrock(pos, factory)});
      }
    }
  }
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const KnownBlock &a, const KnownBlock &b) {
                     return drawsGiving(a) < drawsGiving(b);
                   });
  blocks.resize(std::min(rows, blocks.size()));
  return blocks;
}

inline constexpr uint64_t planted =
    0x9E3779B97F4A7C15u; // a seed of 2^63 or more

// `count` blocks of the floor of `seed` (the planted one unless given), as it
// has them: heights -63 to -60 in turn, far apart, since the draws of
// neighbouring blocks are correlated and a row would then rarely reject what
// the rows before it let through.
inline std::vector<KnownBlock> plantedTable(int count,
                                            uint64_t seed = planted) {
  const RandomState factory = floorFactory(seed);
  std::vector<KnownBlock> table;
  for (int i = 0; i < count; ++i) {
    const Position pos{-200 + 100003 * i, -63 + i % 4, 300 - 70001 * i};
    table.push_back(KnownBlock{pos, isBedrock(pos, factory)});
  }
  return table;
}

// Every block of a `width` x `depth` grid with its first cell at (x0, z0), at
// the heights `yHigh` down to `yLow`, under `seed`, in the order a layer
// grid lists them: layer by layer from the top, row by row (z), cell by cell
// (x).
inline std::vector<KnownBlock> floorGrid(uint64_t seed, int32_t x0, int32_t z0,
                                         int32_t width, int32_t depth,
                                         int32_t yLow, int32_t yHigh) {
  const RandomState factory = floorFactory(seed);
  std::vector<KnownBlock> blocks;
  for (int32_t y = yHigh; y >= yLow; --y) {
    for (int32_t z = z0; z < z0 + depth; ++z) {
      for (int32_t x = x0; x < x0 + width; ++x) {
        const Position pos{x, y, z};
        blocks.push_back(KnownBlock{pos, isBedrock(pos, factory)});
      }
    }
  }
  return blocks;
}

// `table` with the blocks at `misread` read the other way round.
inline std::vector<KnownBlock>
misreadAt(std::vector<KnownBlock> table,
          const std::vector<std::size_t> &misread) {
  for (const std::size_t i : misread) {
    table[i].expected = 1 - table[i].expected;
  }
  return table;
}

// The table as a known-block file holds it, one block a line.
inline std::string tableText(const std::vector<KnownBlock> &rows) {
  std::string text;
  for (const KnownBlock &row : rows) {
    text += std::to_string(row.pos.x) + " " + std::to_string(row.pos.y) + " " +
            std::to_string(row.pos.z) + " " + std::to_string(row.expected) +
            "\n";
  }
  return text;
}

// The table as the search kernel reads it.
inline std::vector<seedsift::SieveRow>
sieveRows(const std::vector<KnownBlock> &table) {
  std::vector<seedsift::SieveRow> rows;
  for (const KnownBlock &block : table) {
    const BlockFact fact = blockFact(block);
    rows.push_back(
        seedsift::sieveRow(fact.hash, fact.threshold, fact.expected));
  }
  return rows;
}

} // namespace seedsift
