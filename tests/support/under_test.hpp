// The program's own source, compiled into a test binary with its entry point
// renamed, so that the tests reach its file-local functions. Its `lerp` is
// renamed too: <math.h>, which Highway's test header includes, brings
// C++20's std::lerp into the global namespace under the same name.
#pragma once

#define main seedsiftMain
#define lerp seedsiftLerp
#include "seedsift.cpp"
#undef lerp
#undef main

#include "lib/predicate/block_facts.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace seedsift {

// The floor layer's positional factory for a seed, built as seedsift.cpp's
// isValidSeed builds it: isBedrock(pos, floorFactory(seed)) is the block at
// pos in that seed's world.
inline RandomState floorFactory(uint64_t seed) {
  RandomState state;
  createXoroshiroSeed(&state, seed);
  createRandomDeriver(&state);
  state.s1 ^= 0xC4DC7CF90E1B3B94u;
  state.s0 ^= 0xBBF7928B7BF1D285u;
  createRandomDeriver(&state);
  return state;
}

// A factory under which the block at `pos` draws exactly `k`: once keyed, its
// s0 is 0, so the first step returns rotl64(s1, 17), which is k << 40.
inline RandomState factoryDrawing(Position pos, uint32_t k) {
  const uint64_t result = uint64_t{k} << 40;
  return RandomState{.s1 = (result >> 17) | (result << 47),
                     .s0 =
                         static_cast<uint64_t>(hashCode(pos.x, pos.y, pos.z))};
}

// The number of draws under which seedsift.cpp's isBedrock says bedrock at
// `pos`, found by bisection on isBedrock itself: a larger draw never turns a
// block into bedrock.
inline uint32_t bedrockThreshold(Position pos) {
  uint32_t low = 0;         // every draw below `low` gives bedrock
  uint32_t high = 1u << 24; // no draw from `high` on does
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (isBedrock(pos, factoryDrawing(pos, middle)) != 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// The facts of a block of seedsift.cpp's own kind.
inline BlockFact blockFact(KnownBlock block) {
  return blockFact(world::Position{block.pos.x, block.pos.y, block.pos.z},
                   block.expected);
}

// Whether every block of `table` comes out as expected under `seed`: the
// search's own test, over a table chosen at run time.
inline bool satisfiesTable(uint64_t seed,
                           const std::vector<KnownBlock> &table) {
  const RandomState factory = floorFactory(seed);
  return std::all_of(table.begin(), table.end(), [&](const KnownBlock &block) {
    return isBedrock(block.pos, factory) == block.expected;
  });
}

// How many blocks of `table` come out otherwise than expected under `seed`.
inline std::size_t disagreements(uint64_t seed,
                                 const std::vector<KnownBlock> &table) {
  const RandomState factory = floorFactory(seed);
  return static_cast<std::size_t>(
      std::count_if(table.begin(), table.end(), [&](const KnownBlock &block) {
        return isBedrock(block.pos, factory) != block.expected;
      }));
}

} // namespace seedsift
