// What a search over many seeds at once needs to know of one known block,
// derived from the search's own floor predicate. Include it after
// seedsift.cpp, whose functions it calls.
#pragma once

#include "lib/predicate/floor_stream.hpp"

#include <cstdint>

namespace seedsift {

// The block's generator under a seed's floor factory (s0, s1) starts from
// (s0 ^ hash, s1); its first draw k = nextLong >> 40 makes the block bedrock
// exactly when k < threshold.
struct BlockFact {
  uint64_t hash;      // hashCode of the position, as its 64-bit pattern
  uint32_t threshold; // 0 to 2^24: how many of the 2^24 draws give bedrock
  int32_t expected;   // 1: bedrock, 0: not bedrock
};

// The floor layer's positional factory for a seed, built as the search builds
// it: isBedrock(pos, floorFactory(seed)) is the block at pos in that seed's
// world.
inline RandomState floorFactory(uint64_t seed) {
  RandomState state;
  createXoroshiroSeed(&state, seed);
  createRandomDeriver(&state);
  // Selects the floor layer's stream out of the world's.
  state.s1 ^= kFloorStreamS1;
  state.s0 ^= kFloorStreamS0;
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

// The number of draws under which isBedrock says bedrock at `pos`. A larger
// draw never turns a block into bedrock, so the draws that do are 0 to
// threshold - 1, and the first draw that does not is found by bisection.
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

inline BlockFact blockFact(KnownBlock block) {
  return BlockFact{.hash = static_cast<uint64_t>(
                       hashCode(block.pos.x, block.pos.y, block.pos.z)),
                   .threshold = bedrockThreshold(block.pos),
                   .expected = block.expected};
}

} // namespace seedsift
