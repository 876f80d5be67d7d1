// The program's own source, compiled into a test binary with its entry point
// renamed, so that the tests reach its file-local functions.
#pragma once

#define main seedsiftMain
#include "seedsift.cpp"
#undef main

#include <cstdint>

// The floor layer's positional factory for a seed, built as the search builds
// it; checked against reference values in the unit tests.
inline RandomState floorFactory(uint64_t seed) {
  RandomState state;
  createXoroshiroSeed(&state, seed);
  createRandomDeriver(&state);
  state.s1 ^= 0xC4DC7CF90E1B3B94u;
  state.s0 ^= 0xBBF7928B7BF1D285u;
  createRandomDeriver(&state);
  return state;
}
