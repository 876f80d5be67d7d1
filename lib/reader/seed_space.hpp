// The seeds of a seed space, one at a time: the plain definitions that the
// vector search is tested against.
//
// lcg48: the seeds that a 48-bit linear congruential generator of the drand48
// family makes as its first 64-bit value. Index i (0 to 2^48 - 1) is the
// generator's state before its first draw; a draw steps the state and takes
// its bits 47..16 as a signed 32-bit number; the seed is the first draw times
// 2^32 plus the second, sign-extended, in wrapping 64-bit arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace seedsift {

// Where the seeds of a search come from.
enum class SeedSpace {
  range, // the seeds themselves, first to last
  lcg48, // seeds of a 48-bit drand48-style generator, by its state's index
  list,  // the seeds of a list, in its order
};

constexpr const char *spaceName(SeedSpace space) {
  return space == SeedSpace::lcg48  ? "lcg48"
         : space == SeedSpace::list ? "list"
                                    : "range";
}

constexpr uint64_t kLcg48Multiplier = 0x5DEECE66Du;
constexpr uint64_t kLcg48Increment = 11;
constexpr uint64_t kLcg48Mask = (uint64_t{1} << 48) - 1;

// The largest index of the lcg48 space: its generator has 2^48 states.
constexpr uint64_t kLcg48LastIndex = kLcg48Mask;

// One step of the generator.
constexpr uint64_t lcg48Step(uint64_t state) {
  return (state * kLcg48Multiplier + kLcg48Increment) & kLcg48Mask;
}

// The draw a stepped state gives: its bits 47..16, as a signed number.
constexpr int32_t lcg48Draw(uint64_t state) {
  return static_cast<int32_t>(static_cast<uint32_t>(state >> 16));
}

// The seed of index `index`. The second draw is sign-extended, so a negative
// one borrows from the first.
constexpr uint64_t lcg48Seed(uint64_t index) {
  const uint64_t first = lcg48Step(index);
  const uint64_t second = lcg48Step(first);
  return (static_cast<uint64_t>(int64_t{lcg48Draw(first)}) << 32) +
         static_cast<uint64_t>(int64_t{lcg48Draw(second)});
}

// The indices whose seed is `seed`, ascending (none for most seeds). The seed
// gives both draws; the first fixes the state after one step but for its low
// 16 bits, and of those 2^16 states, the ones whose next draw is the second
// lead back to an index.
inline std::vector<uint64_t> lcg48Indices(uint64_t seed) {
  // The multiplier's inverse modulo 2^64 (Newton's iteration doubles the
  // bits that are right; an odd number is its own inverse to 3 bits).
  uint64_t inverse = kLcg48Multiplier;
  for (int i = 0; i < 5; ++i) {
    inverse *= 2 - kLcg48Multiplier * inverse;
  }
  const auto second = static_cast<int32_t>(static_cast<uint32_t>(seed));
  const uint64_t firstDraw =
      (seed - static_cast<uint64_t>(int64_t{second})) >> 32;
  std::vector<uint64_t> indices;
  for (uint64_t low = 0; low < (uint64_t{1} << 16); ++low) {
    const uint64_t state = (firstDraw << 16) | low;
    if (lcg48Draw(lcg48Step(state)) == second) {
      indices.push_back(((state - kLcg48Increment) * inverse) & kLcg48Mask);
    }
  }
  std::sort(indices.begin(), indices.end());
  return indices;
}

} // namespace seedsift
