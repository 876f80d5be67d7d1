// The match rate of a table: the share of seeds whose floor lets every known
// block come out as expected. Counted exactly with the search itself where
// matches are common enough to count, and estimated by adaptive multilevel
// splitting over floor factories below that.
//
// A seed reaches the floor only through its floor factory (s0, s1), which
// the seed's mixing spreads over all 2^128 values alike, so the rate is the
// share of factories that satisfy the table, whatever seeds are searched.
#pragma once

#include "lib/search/search_kernel.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace seedsift {

// Told now and then what the estimate is doing; called from one thread at a
// time.
using EstimateProgress = std::function<void(const std::string &what)>;

struct MatchCount {
  uint64_t seeds;   // seeds searched
  uint64_t matches; // seeds that passed every row
  double seconds;   // wall-clock time taken
};

// Searches the `count` seeds from `first` on `threads` threads, with
// `mismatches` disagreements allowed, and counts the matches.
MatchCount countMatches(SearchKernel kernel, std::span<const SieveRow> rows,
                        uint64_t first, uint64_t count, unsigned threads,
                        std::size_t mismatches = 0);

// The search's speed on this machine in seeds a second: the kernel run over
// the table from `first` on `threads` threads for about `seconds` (at most
// 2^40 seeds), with `mismatches` disagreements allowed. Each thread's speed
// is taken from the CPU time it had, so the figure is that of this machine
// idle, `threads` threads on as many cores (at most the cores it has), however
// busy it was; `busy`, when given, is set to the share of those cores' time
// that other work took while measuring (see CpuMeasure).
double measureSpeed(SearchKernel kernel, std::span<const SieveRow> rows,
                    uint64_t first, unsigned threads, double seconds,
                    std::size_t mismatches = 0, double *busy = nullptr);

struct SplittingOptions {
  unsigned particles = 1000; // factories carried from level to level
  unsigned runs = 8;         // independent runs, averaged
  unsigned threads = 1;      // runs at a time
  uint64_t seed = 1;         // of the runs' random numbers
  // Blocks a factory may get wrong (the score leaves out its worst rows).
  std::size_t mismatches = 0;
  // Whether to tally the rows that the last level's factories get wrong.
  bool failures = false;
  // Set from any thread to stop the runs after those running.
  const std::atomic<bool> *cancel = nullptr;
};

struct SplittingResult {
  double rate;              // mean of the runs
  std::vector<double> runs; // each run's estimate
  // With SplittingOptions::failures: for each row, how many of the
  // factories that satisfy the table at every run's last level get it
  // wrong (one of the disagreements allowed), and how many there are.
  std::vector<uint64_t> failures = {};
  uint64_t witnesses = 0;
};

// The rate estimated by adaptive multilevel splitting: random factories,
// scored by how far the table (all but options.mismatches of its rows) is
// from being satisfied; at each level the
// better half is kept and refilled with moved copies, until half of them
// satisfy it.
SplittingResult splittingRate(std::span<const SieveRow> rows,
                              const SplittingOptions &options,
                              const EstimateProgress &progress = {});

enum class RateMethod {
  exact,    // no seed can match, or every seed does
  counted,  // matches counted among a sample of seeds
  splitting // estimated by splitting
};

struct RateEstimate {
  double rate;
  double low;  // counted: a 95 % interval; splitting: the lowest run
  double high; // and the highest
  RateMethod method;
  uint64_t seeds = 0;   // counted: the sample
  uint64_t matches = 0; // counted: the matches in it
  unsigned runs = 0;    // splitting: the runs
  // With EstimateOptions::failures, the witnesses of the rate: the matching
  // seeds counted, or the factories of the splitting's last levels; and for
  // each row of the table, how many of them get it wrong. Empty for an
  // exact rate.
  uint64_t witnesses = 0;
  std::vector<uint64_t> failures = {};
};

struct EstimateOptions {
  unsigned threads = 1;
  // The largest sample counted, and the matches that settle a count early.
  uint64_t mostSeeds = uint64_t{1} << 32;
  uint64_t enoughMatches = 100;
  // Fewer matches than this in the largest sample leave the rate to
  // splitting.
  uint64_t leastMatches = 20;
  // The splitting, run on `threads`; a very long table gets fewer
  // particles than asked, so that its time stays bounded.
  SplittingOptions splitting;
  // Blocks a seed may get wrong and still match.
  std::size_t mismatches = 0;
  // Whether to tally, for each row, the witnesses that get it wrong.
  bool failures = false;
  // Set from any thread to stop the estimate: estimateRate and oneMoreWrong
  // then throw EstimateCancelled after the chunk of seeds or the splitting
  // run in progress.
  const std::atomic<bool> *cancel = nullptr;
};

// Thrown by an estimate whose EstimateOptions::cancel was set.
struct EstimateCancelled : std::runtime_error {
  EstimateCancelled() : std::runtime_error("the estimate was cancelled") {}
};

// The table's match rate, the share of seeds with at most
// options.mismatches blocks wrong: exact when more rows than that can never
// pass (0) or no more than that can fail (1); counted when the count reaches
// options.leastMatches; estimated by splitting otherwise, a factory's score
// leaving out its worst rows, as many as the disagreements left to allow.
RateEstimate estimateRate(std::span<const SieveRow> rows,
                          const EstimateOptions &options,
                          const EstimateProgress &progress = {});

// The misread check's estimate: the rate with one more block allowed wrong
// than options.mismatches, with the witnesses' failures tallied for each of
// `rows`, in their order. It need only be known within a factor of a few, so
// a splitting makes a quarter of the runs asked for, at least 2.
RateEstimate oneMoreWrong(std::span<const SieveRow> rows,
                          EstimateOptions options,
                          const EstimateProgress &progress = {});

// Where a table is most likely misread: the places in the table of the rows
// that the estimate's witnesses (estimated with EstimateOptions::failures)
// get wrong most often, most first, at most `most` of them, none that no
// witness gets wrong. A misread block contradicts its neighbours, so the
// seeds that pass all but one or two blocks mostly fail it.
std::vector<std::size_t> likeliestWrong(const RateEstimate &estimate,
                                        std::size_t most);

// A 95 % interval of the rate behind `matches` among `seeds` (Poisson).
void countInterval(uint64_t matches, uint64_t seeds, double *low, double *high);

} // namespace seedsift
