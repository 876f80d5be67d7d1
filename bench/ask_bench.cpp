// Time of seedsift-floor --ask for 10^4 and 10^5 candidates over a 64 x 64
// area of 4 layers, on the machine's threads: the first question (the
// candidates' floors drawn, then the block that splits them best chosen),
// and the next question after an answer, the first answer being the
// costliest, as every candidate is still left. The candidates are random
// seeds, whose floors are unrelated.

#include "tests/support/under_test.hpp"

#include "lib/floor-map/candidate_floors-inl.hpp"
#include "lib/floor-map/narrowing.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

using namespace seedsift;

namespace {

std::vector<uint64_t> randomSeeds(size_t count) {
  std::mt19937_64 random(19);
  std::vector<uint64_t> seeds(count);
  for (uint64_t &seed : seeds) {
    seed = random();
  }
  return seeds;
}

std::vector<BlockAt> square(int32_t side) {
  std::vector<BlockAt> blocks;
  for (int32_t y = -60; y >= -63; --y) {
    for (int32_t z = 0; z < side; ++z) {
      for (int32_t x = 0; x < side; ++x) {
        blocks.push_back(BlockAt{x, y, z});
      }
    }
  }
  return blocks;
}

unsigned threads() { return std::max(1u, std::thread::hardware_concurrency()); }

void firstQuestion(benchmark::State &state) {
  const std::vector<uint64_t> seeds = randomSeeds(size_t(state.range(0)));
  const std::vector<BlockAt> blocks = square(64);
  const std::vector<uint64_t> distance(blocks.size(), 0);
  for (auto _ : state) {
    const Narrowing narrowing(candidateFloors(seeds, blocks, threads()),
                              distance);
    benchmark::DoNotOptimize(narrowing.question());
  }
}
BENCHMARK(firstQuestion)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The answer, taken back between iterations (not timed).
void nextQuestion(benchmark::State &state) {
  const std::vector<uint64_t> seeds = randomSeeds(size_t(state.range(0)));
  const std::vector<BlockAt> blocks = square(64);
  Narrowing narrowing(candidateFloors(seeds, blocks, threads()),
                      std::vector<uint64_t>(blocks.size(), 0));
  for (auto _ : state) {
    narrowing.answer(Answer::bedrock);
    benchmark::DoNotOptimize(narrowing.question());
    state.PauseTiming();
    narrowing.undo();
    state.ResumeTiming();
  }
}
BENCHMARK(nextQuestion)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace
