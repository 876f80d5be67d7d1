// The constants by which a world seed becomes the floor layer's positional
// factory, for the code that follows seedsift.cpp's derivation without
// including it (the vector kernels, the estimate). seedsift.cpp keeps its
// own; the unit tests hold these to it.
//
// A seed is keyed with kSeedKey and mixed by SplitMix64 into the world's
// generator (two words, the second from the key plus kSplitMix64Gamma); two
// draws of that generator, XORed with the floor stream's words, and two more
// draws give the floor factory.
#pragma once

#include <cstdint>

namespace seedsift {

constexpr uint64_t kSeedKey = 0x6A09E667F3BCC909u;

// Selects the floor layer's stream out of the world's.
constexpr uint64_t kFloorStreamS0 = 0xBBF7928B7BF1D285u;
constexpr uint64_t kFloorStreamS1 = 0xC4DC7CF90E1B3B94u;

// SplitMix64 (Steele, Lea and Flood): the step added to its state and the two
// multipliers of its output function.
constexpr uint64_t kSplitMix64Gamma = 0x9E3779B97F4A7C15u;
constexpr uint64_t kSplitMix64Mix1 = 0xBF58476D1CE4E5B9u;
constexpr uint64_t kSplitMix64Mix2 = 0x94D049BB133111EBu;

// SplitMix64's output function.
constexpr uint64_t splitMix64(uint64_t z) {
  z = (z ^ (z >> 30)) * kSplitMix64Mix1;
  z = (z ^ (z >> 27)) * kSplitMix64Mix2;
  return z ^ (z >> 31);
}

// SplitMix64 as a generator: each draw steps the state by the gamma and
// mixes it.
class SplitMix64 {
public:
  explicit constexpr SplitMix64(uint64_t seed) : state_(seed) {}

  constexpr uint64_t next() { return splitMix64(state_ += kSplitMix64Gamma); }

private:
  uint64_t state_;
};

} // namespace seedsift
