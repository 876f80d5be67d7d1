// Figures of the estimate on long tables read off one patch of seed
// 123456789's floor, whose rates a count over 2^32 seeds settles only
// roughly or not at all: the estimate as seedsift-search --estimate makes it,
// with its time, the spread of the splitting's runs, and the count of
// matches among the seeds 0 to 2^32 - 1 (123456789 among them); the misread
// check's time on each, and on a 13 x 12 grid read right and with a cell
// misread; then the splitting's time on the longest table with the score
// kernel on each instruction set this processor runs, on one thread.
//
// Usage: estimate_bench [THREADS]   (default 2)

#include "tests/support/floor_patch.hpp"

#include "lib/estimate/estimate.hpp"
#include "lib/estimate/score_kernel.hpp"

#include <hwy/targets.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace seedsift;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

const char *methodName(seedsift::RateMethod method) {
  switch (method) {
  case seedsift::RateMethod::exact:
    return "exact";
  case seedsift::RateMethod::counted:
    return "counted";
  case seedsift::RateMethod::splitting:
    return "splitting";
  }
  return "";
}

// The rate of `rows` as --estimate makes it, then the misread check (the rate
// with one more block wrong), each with its time.
void misreadCheck(const char *name, const std::vector<seedsift::SieveRow> &rows,
                  unsigned threads) {
  seedsift::EstimateOptions options;
  options.threads = threads;
  auto start = std::chrono::steady_clock::now();
  const seedsift::RateEstimate asWritten =
      seedsift::estimateRate(seedsift::orderRows(rows), options);
  const double rateSeconds = secondsSince(start);
  start = std::chrono::steady_clock::now();
  const seedsift::RateEstimate oneMore = seedsift::oneMoreWrong(rows, options);
  std::printf("  %s: rate %.2g (%s) in %.2f s; one more wrong %.2g (%s) in "
              "%.2f s, %.3g times\n",
              name, asWritten.rate, methodName(asWritten.method), rateSeconds,
              oneMore.rate, methodName(oneMore.method), secondsSince(start),
              oneMore.rate / asWritten.rate);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  const unsigned threads =
      argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 2;
  const struct {
    const char *name;
    int32_t side;
    std::size_t rows;
  } tables[] = {
      {"first 60 blocks of the 16 x 16 patch at x, z = 0..15", 16, 60},
      {"1,024 blocks of the 16 x 16 patch at x, z = 0..15", 16, 1024},
      {"4,096 blocks of the 32 x 32 patch at x, z = 0..31", 32, 4096},
  };
  std::printf("score kernel on %s, search on %s, %u threads\n",
              seedsift::tableScoreTarget(), seedsift::findMatchesTarget(),
              threads);
  for (const auto &table : tables) {
    const std::vector<seedsift::SieveRow> rows =
        sieveRows(floorPatch(123456789, 0, 0, table.side, table.rows));
    std::printf("%s:\n", table.name);
    seedsift::EstimateOptions options;
    options.threads = threads;
    auto start = std::chrono::steady_clock::now();
    const seedsift::RateEstimate estimate =
        seedsift::estimateRate(rows, options);
    std::printf("  estimate %.2g (%s, %.2g to %.2g) in %.1f s\n", estimate.rate,
                methodName(estimate.method), estimate.low, estimate.high,
                secondsSince(start));
    seedsift::SplittingOptions splitting;
    splitting.threads = threads;
    start = std::chrono::steady_clock::now();
    const seedsift::SplittingResult split =
        seedsift::splittingRate(rows, splitting);
    std::printf("  splitting alone %.2g in %.1f s; runs:", split.rate,
                secondsSince(start));
    for (double run : split.runs) {
      std::printf(" %.2g", run);
    }
    start = std::chrono::steady_clock::now();
    const seedsift::MatchCount count = seedsift::countMatches(
        seedsift::findMatches, rows, 0, uint64_t{1} << 32, threads);
    std::printf("\n  counted %llu among 2^32 seeds (%.2g) in %.1f s\n",
                static_cast<unsigned long long>(count.matches),
                static_cast<double>(count.matches) / 4294967296.0,
                secondsSince(start));
    misreadCheck("misread check", rows, threads);
  }
  std::printf("13 x 12 grid at y = -61, x, z from 0:\n");
  const std::vector<KnownBlock> grid =
      floorGrid(123456789, 0, 0, 13, 12, -61, -61);
  misreadCheck("read right", sieveRows(grid), threads);
  misreadCheck("cell 61 misread", sieveRows(misreadAt(grid, {61})), threads);
  const std::vector<seedsift::SieveRow> rows =
      sieveRows(floorPatch(123456789, 0, 0, 32, 4096));
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    seedsift::SplittingOptions splitting;
    splitting.runs = 2;
    const auto start = std::chrono::steady_clock::now();
    const double rate = seedsift::splittingRate(rows, splitting).rate;
    std::printf("4,096 blocks, 2 runs on one thread, score on %s: %.2g in "
                "%.1f s\n",
                seedsift::tableScoreTarget(), rate, secondsSince(start));
    std::fflush(stdout);
  }
  hwy::SetSupportedTargetsForTest(0);
  return 0;
}
