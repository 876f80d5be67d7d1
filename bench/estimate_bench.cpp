// Figures of the estimate on long tables read off one patch of a seed's
// floor, whose rates counting over 2^32 seeds settles only roughly or not at
// all: the splitting's estimate, the spread of its runs and its time.
//
// Usage: estimate_bench [THREADS]

#include "tests/floor_patch.hpp"

#include "estimate/estimate.hpp"
#include "estimate/score_kernel.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  const unsigned threads =
      argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 2;
  const struct {
    const char *name;
    int32_t side;
    std::size_t rows;
  } tables[] = {
      {"first 60 blocks of a 16 x 16 patch", 16, 60},
      {"1,024 blocks of a 16 x 16 patch", 16, 1024},
      {"4,096 blocks of a 32 x 32 patch", 32, 4096},
  };
  std::printf("score kernel on %s, %u threads\n", seedsift::tableScoreTarget(),
              threads);
  for (const auto &table : tables) {
    const std::vector<seedsift::SieveRow> rows =
        sieveRows(floorPatch(123456789, 0, 0, table.side, table.rows));
    const seedsift::MatchCount counted = seedsift::countMatches(
        seedsift::findMatches, rows, 0, uint64_t{1} << 30, threads);
    std::printf("counted %llu among 2^30\n",
                (unsigned long long)counted.matches);
    seedsift::SplittingOptions options;
    options.threads = threads;
    const auto start = std::chrono::steady_clock::now();
    const seedsift::SplittingResult result =
        seedsift::splittingRate(rows, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    std::printf("%s: %.2g in %.1f s; runs:", table.name, result.rate, seconds);
    for (double run : result.runs) {
      std::printf(" %.2g", run);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
