// Time of seedsift-floor --advise's two steps for 100,000 candidates over a
// 64 x 64 area of 4 layers, on the machine's threads: drawing the
// candidates' floors as bitsets (factories derived once, one bit a
// candidate and block), and choosing a plan of 10 blocks from them. The
// candidates are random seeds, whose floors are unrelated; the counter
// "bytes" is the bitsets' memory. Then the whole advice for 10^6 and 10^7
// candidates over 400 blocks, and --ask's questions.

#include "tests/support/under_test.hpp"

#include "lib/floor-map/candidate_floors.hpp"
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

void drawFloors(benchmark::State &state) {
  const std::vector<uint64_t> seeds = randomSeeds(size_t(state.range(0)));
  const std::vector<BlockAt> blocks = square(64);
  size_t bytes = 0;
  for (auto _ : state) {
    const CandidateFloors floors = candidateFloors(seeds, blocks, threads());
    bytes = floors.bits.size() * sizeof(uint64_t);
    benchmark::DoNotOptimize(floors.bits.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(drawFloors)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void planTen(benchmark::State &state) {
  const std::vector<BlockAt> blocks = square(64);
  const CandidateFloors floors =
      candidateFloors(randomSeeds(size_t(state.range(0))), blocks, threads());
  const std::vector<uint64_t> distance(blocks.size(), 0);
  for (auto _ : state) {
    const ReadingPlan plan = planReadings(floors, distance, 10, threads());
    benchmark::DoNotOptimize(plan.steps.data());
  }
}
BENCHMARK(planTen)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole advice over a 10 x 10 area of 4 layers (400 blocks), as the
// program gives it: the floors drawn, how far apart they stand, the groups
// alike and a plan of 10 blocks, the bitsets held once.
void adviseOver400(benchmark::State &state) {
  const std::vector<uint64_t> seeds = randomSeeds(size_t(state.range(0)));
  const std::vector<BlockAt> blocks = square(10);
  const std::vector<uint64_t> distance(blocks.size(), 0);
  size_t groups = 0;
  for (auto _ : state) {
    CandidateFloors floors = candidateFloors(seeds, blocks, threads());
    benchmark::DoNotOptimize(twinSpread(floors).most);
    benchmark::DoNotOptimize(bedrockCounts(floors).data());
    const ReadingPlan plan =
        planReadingsConsuming(&floors, distance, 10, threads());
    groups = plan.alike.size();
  }
  state.counters["groups"] = double(groups);
}
BENCHMARK(adviseOver400)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// seedsift-floor --ask for 10^4 and 10^5 candidates over the 64 x 64 area:
// the first question (the floors drawn, then the block that splits them best
// chosen), and the next question after an answer, the first answer being the
// costliest, as every candidate is still left.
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
