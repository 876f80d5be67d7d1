// Per-seed cost of the search and per-block cost of the floor predicate.

#include "tests/support/under_test.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace seedsift;

namespace {

// Consecutive seeds from 0, as the search walks them: one iteration is one
// seed, so the time per iteration is the time per seed.
void isValidSeedPerSeed(benchmark::State &state) {
  uint64_t seed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(isValidSeed(seed));
    ++seed;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(isValidSeedPerSeed);

// One block per iteration, walking along x at the height of most known blocks.
void isBedrockPerCall(benchmark::State &state) {
  const RandomState factory = floorFactory(0);
  Position pos{23868, -60, 435901};
  for (auto _ : state) {
    benchmark::DoNotOptimize(isBedrock(pos, factory));
    ++pos.x;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(isBedrockPerCall);

} // namespace
