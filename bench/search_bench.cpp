// Time per seed of seedsift-search's search kernel on each instruction set this
// machine runs, over consecutive seeds from 0, over the lcg48 space from
// index 0 and over a list of random seeds read from memory, beside seedsift's
// isValidSeed over seeds from 0, all against the table the build is
// configured with; and the cost of letting blocks disagree (--mismatches K)
// on the example table and on a 200-block patch.

#include "tests/support/floor_patch.hpp"
#include "tests/support/under_test.hpp"

#include "lib/predicate/block_facts.hpp"
#include "lib/reader/input_file.hpp"
#include "lib/reader/known_blocks.hpp"
#include "lib/search/search_kernel.hpp"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace seedsift;

namespace {

constexpr BlockFact facts[] = {SEEDSIFT_BLOCK_FACTS};

// Seeds per call of the kernel, as the program hands them over.
constexpr std::size_t kChunk = std::size_t{1} << 16;

// The counter "seed" reads as the time per seed.
void countSeeds(benchmark::State &state, std::size_t perIteration) {
  state.counters["seed"] =
      benchmark::Counter(static_cast<double>(perIteration),
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
}

void isValidSeedPerSeed(benchmark::State &state) {
  uint64_t seed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(isValidSeed(seed));
    ++seed;
  }
  countSeeds(state, 1);
}
BENCHMARK(isValidSeedPerSeed);

// The kernel over a range of seeds from 0, or (lcg48) over the lcg48 space
// from index 0.
void findMatchesOnTarget(benchmark::State &state, int64_t target, bool lcg48) {
  std::vector<seedsift::SieveRow> rows;
  for (const BlockFact &fact : facts) {
    rows.push_back(
        seedsift::sieveRow(fact.hash, fact.threshold, fact.expected));
  }
  std::vector<uint64_t> matches(kChunk);
  hwy::SetSupportedTargetsForTest(target);
  rows = seedsift::orderRows(rows); // as the program orders them
  state.SetLabel(seedsift::findMatchesTarget());
  uint64_t first = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        lcg48 ? seedsift::findMatchesLcg48(first, kChunk, rows, matches.data())
              : seedsift::findMatches(first, kChunk, rows, matches.data()));
    first += kChunk;
  }
  hwy::SetSupportedTargetsForTest(0);
  countSeeds(state, kChunk);
}

// Seeds of the list: 64 MiB of them, more than any cache holds, as a list of
// ten million seeds is.
constexpr std::size_t kListSeeds = std::size_t{1} << 23;

const std::vector<uint64_t> &randomList() {
  static const std::vector<uint64_t> list = [] {
    std::vector<uint64_t> seeds(kListSeeds);
    std::mt19937_64 random(42);
    for (uint64_t &seed : seeds) {
      seed = random();
    }
    return seeds;
  }();
  return list;
}

// The kernel over a list of random seeds, a chunk at a time, in list order.
void findMatchesListOnTarget(benchmark::State &state, int64_t target) {
  std::vector<seedsift::SieveRow> rows;
  for (const BlockFact &fact : facts) {
    rows.push_back(
        seedsift::sieveRow(fact.hash, fact.threshold, fact.expected));
  }
  const std::vector<uint64_t> &list = randomList();
  std::vector<uint64_t> matches(kChunk);
  hwy::SetSupportedTargetsForTest(target);
  rows = seedsift::orderRows(rows);
  state.SetLabel(seedsift::findMatchesTarget());
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(seedsift::findMatchesList(list.data() + at, kChunk,
                                                       rows, matches.data()));
    at = (at + kChunk) % kListSeeds;
  }
  hwy::SetSupportedTargetsForTest(0);
  countSeeds(state, kChunk);
}

// The example table (examples/known-blocks.txt), as the program reads it.
std::vector<seedsift::SieveRow> exampleRows() {
  std::vector<std::string> warnings;
  std::vector<seedsift::SieveRow> rows;
  for (const TableRow &row :
       readKnownBlocks(readInputFile(SEEDSIFT_EXAMPLE_BLOCKS, "the example"),
                       SEEDSIFT_EXAMPLE_BLOCKS, &warnings)) {
    const BlockFact fact =
        blockFact(world::Position{row.x, row.y, row.z}, row.expected);
    rows.push_back(
        seedsift::sieveRow(fact.hash, fact.threshold, fact.expected));
  }
  return rows;
}

// The kernel over a range of seeds from 0 with `mismatches` blocks allowed
// to disagree, on the example table or (patch) on 200 blocks of one floor's
// patch, rows ordered as the program orders them.
void mismatchesOnTarget(benchmark::State &state, int64_t target, bool patch,
                        std::size_t mismatches) {
  hwy::SetSupportedTargetsForTest(target);
  const std::vector<seedsift::SieveRow> rows = seedsift::orderRows(
      patch ? sieveRows(floorPatch(123456789, 0, 0, 16, 200)) : exampleRows(),
      mismatches);
  std::vector<uint64_t> matches(kChunk);
  state.SetLabel(seedsift::findMatchesTarget());
  uint64_t first = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        seedsift::findMatches(first, kChunk, rows, matches.data(), mismatches));
    first += kChunk;
  }
  hwy::SetSupportedTargetsForTest(0);
  countSeeds(state, kChunk);
}

// One benchmark per instruction set, named after it.
[[maybe_unused]] const bool registered = [] {
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    for (std::size_t k = 0; k <= 2; ++k) {
      for (bool patch : {false, true}) {
        benchmark::RegisterBenchmark(
            (std::string("mismatches/") + (patch ? "patch200/" : "example/") +
             hwy::TargetName(target) + "/K" + std::to_string(k))
                .c_str(),
            mismatchesOnTarget, target, patch, k);
      }
    }
    benchmark::RegisterBenchmark(
        (std::string("findMatches/") + hwy::TargetName(target)).c_str(),
        findMatchesOnTarget, target, false);
    benchmark::RegisterBenchmark(
        (std::string("findMatchesLcg48/") + hwy::TargetName(target)).c_str(),
        findMatchesOnTarget, target, true);
    benchmark::RegisterBenchmark(
        (std::string("findMatchesList/") + hwy::TargetName(target)).c_str(),
        findMatchesListOnTarget, target);
  }
  return true;
}();

} // namespace
