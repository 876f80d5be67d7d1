#include "lib/estimate/estimate.hpp"

#include "lib/estimate/score_kernel.hpp"
#include "lib/predicate/floor_rule.hpp"
#include "lib/search/cpu_measure.hpp"
#include "lib/search/runner.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace seedsift {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seeds searched at a time by one thread while counting.
constexpr uint64_t kCountChunk = uint64_t{1} << 20;

// The counted sample starts far from the small seeds a person types, so that
// a table read off such a seed does not count its own seed.
constexpr uint64_t kSampleStart = 0xC0FFEE0000000000u;

// SplitMix64 as a generator of the splitting's random numbers.
class Random {
public:
  explicit Random(uint64_t seed) : generator_(seed) {}

  uint64_t next() { return generator_.next(); }

  // A number from 0 to n - 1 (n well below 2^32).
  uint64_t below(uint64_t n) { return (next() >> 32) * n >> 32; }

private:
  SplitMix64 generator_;
};

// A floor factory carried by the splitting.
using world::Factory;

// Adds one to failures[r] for each row r that `factory` gets wrong.
void tallyFailures(std::span<const SieveRow> rows, Factory factory,
                   std::vector<uint64_t> *failures) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    (*failures)[r] += rowScore(factory.s0, factory.s1, rows[r]) != 0 ? 1 : 0;
  }
}

// A block's draw is the top 24 bits of rotl64((s0 ^ h) + s1, 17) + (s0 ^ h):
// s0's bits 23..63 and s1's bits 23..46 reach it directly, the others
// through carries alone. A move flips some of the former and may draw all
// the latter anew.
constexpr unsigned kHighBits = 41 + 24;
constexpr uint64_t kLowS0 = (uint64_t{1} << 23) - 1;
constexpr uint64_t kLowS1 = kLowS0 | ~((uint64_t{1} << 47) - 1);

Factory moved(Factory f, unsigned flips, Random *random) {
  for (unsigned i = 0; i < flips; ++i) {
    const uint64_t bit = random->below(kHighBits);
    if (bit < 41) {
      f.s0 ^= uint64_t{1} << (23 + bit);
    } else {
      f.s1 ^= uint64_t{1} << (23 + bit - 41);
    }
  }
  // Half of the moves draw the low bits anew; each kind of move is its own
  // inverse in probability, so the moves keep factories uniform over the
  // level.
  if ((random->next() & 1) != 0) {
    const uint64_t r = random->next();
    f.s0 = (f.s0 & ~kLowS0) | (r & kLowS0);
    f.s1 = (f.s1 & ~kLowS1) | (random->next() & kLowS1);
  }
  return f;
}

// Levels of a run without progress (every factory at the same score) before
// it gives up: the table is then all but impossible, and the run gives the
// rate of one factory of the last level, an upper bound rather than 0.
constexpr unsigned kMostStuckLevels = 20;

// Factories times rows the splitting of one table carries at most, and the
// fewest factories it carries whatever the table's length.
constexpr std::size_t kMostScoredRows = 8000000;
constexpr std::size_t kLeastParticles = 200;

// Moves a level makes of each factory: enough for about kAcceptedMoves
// accepted ones, within the bounds.
constexpr double kAcceptedMoves = 8;
constexpr unsigned kLeastMoves = 10;
constexpr unsigned kMostMoves = 60;

// One run of the splitting; returns its estimate of the rate. With
// `satisfied`, the factories of its last level that satisfy the table are
// added to it.
double
splittingRun(const ScoreTable &table, std::size_t leaveOut, unsigned count,
             uint64_t seed,
             const std::function<void(unsigned level, double rate)> &onLevel,
             std::vector<Factory> *satisfied) {
  Random random(seed);
  std::vector<Factory> factories(count);
  std::vector<uint64_t> scores(count);
  constexpr uint64_t unbounded = std::numeric_limits<uint64_t>::max();
  for (unsigned i = 0; i < count; ++i) {
    factories[i] = Factory{random.next(), random.next()};
    scores[i] = tableScore(factories[i].s0, factories[i].s1, table, unbounded,
                           leaveOut);
  }
  double logRate = 0;
  unsigned flips = 1;
  double acceptance = 0.5;
  unsigned stuck = 0;
  std::vector<uint64_t> sorted(count);
  std::vector<unsigned> kept;
  for (unsigned level = 0;; ++level) {
    sorted = scores;
    std::nth_element(sorted.begin(), sorted.begin() + (count - 1) / 2,
                     sorted.end());
    uint64_t bound = sorted[(count - 1) / 2];
    if (bound == 0) {
      // Half of the factories or more satisfy the table: the rest of the
      // rate is counted among them.
      std::size_t passing = 0;
      for (unsigned i = 0; i < count; ++i) {
        if (scores[i] == 0) {
          ++passing;
          if (satisfied != nullptr) {
            satisfied->push_back(factories[i]);
          }
        }
      }
      return std::exp(logRate) * static_cast<double>(passing) / count;
    }
    const uint64_t highest = *std::max_element(scores.begin(), scores.end());
    if (bound == highest) {
      // Ties at the median: keep what lies below the highest score, if any.
      bool any = false;
      uint64_t below = 0;
      for (uint64_t s : scores) {
        if (s < highest) {
          any = true;
          below = std::max(below, s);
        }
      }
      if (any) {
        bound = below;
        stuck = 0;
      } else if (++stuck > kMostStuckLevels) {
        return std::exp(logRate) / count;
      }
    }
    kept.clear();
    for (unsigned i = 0; i < count; ++i) {
      if (scores[i] <= bound) {
        kept.push_back(i);
      }
    }
    logRate += std::log(static_cast<double>(kept.size()) / count);
    if (onLevel) {
      onLevel(level, std::exp(logRate));
    }
    // The rest are replaced by copies of the kept ones, then every factory
    // moves within the level.
    std::vector<bool> keep(count, false);
    for (unsigned i : kept) {
      keep[i] = true;
    }
    for (unsigned i = 0; i < count; ++i) {
      if (!keep[i]) {
        const unsigned from = kept[random.below(kept.size())];
        factories[i] = factories[from];
        scores[i] = scores[from];
      }
    }
    const unsigned moves = static_cast<unsigned>(
        std::clamp(std::ceil(kAcceptedMoves / std::max(acceptance, 1e-3)),
                   double{kLeastMoves}, double{kMostMoves}));
    uint64_t accepted = 0;
    for (unsigned i = 0; i < count; ++i) {
      for (unsigned m = 0; m < moves; ++m) {
        const Factory next = moved(factories[i], flips, &random);
        const uint64_t score =
            tableScore(next.s0, next.s1, table, bound, leaveOut);
        if (score <= bound) {
          factories[i] = next;
          scores[i] = score;
          ++accepted;
        }
      }
    }
    acceptance = static_cast<double>(accepted) / (double{1} * count * moves);
    // Bolder moves while most are accepted, smaller ones when few are.
    if (acceptance > 0.4 && flips < 16) {
      ++flips;
    } else if (acceptance < 0.15 && flips > 1) {
      --flips;
    }
  }
}

// Rows that decide something: a row that no draw passes makes the rate 0,
// one that every draw passes is left out, and so is a repeated row.
struct DecidingRows {
  std::size_t impossible = 0; // rows no seed passes
  std::vector<SieveRow> rows;
  std::vector<std::size_t> places; // each row's place in the table
};

// With disagreements allowed, a row written twice counts twice, and is kept.
DecidingRows decidingRows(std::span<const SieveRow> rows, bool keepRepeated) {
  DecidingRows result;
  std::set<std::tuple<uint64_t, uint64_t, uint64_t>> seen;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const SieveRow &row = rows[r];
    if (row.limit == 0) {
      ++result.impossible;
    } else if (row.limit < (uint64_t{1} << 24) &&
               (seen.emplace(row.hash, row.flip, row.limit).second ||
                keepRepeated)) {
      result.rows.push_back(row);
      result.places.push_back(r);
    }
  }
  return result;
}

// The failures tallied over the deciding rows, as the table's rows have
// them: a row no seed satisfies is wrong under every witness, a row every
// seed satisfies under none, a repeat left out too.
void placeFailures(const DecidingRows &deciding, std::span<const SieveRow> rows,
                   const std::vector<uint64_t> &failures, uint64_t witnesses,
                   RateEstimate *estimate) {
  estimate->witnesses = witnesses;
  estimate->failures.assign(rows.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    estimate->failures[r] = rows[r].limit == 0 ? witnesses : 0;
  }
  for (std::size_t d = 0; d < deciding.rows.size(); ++d) {
    estimate->failures[deciding.places[d]] = failures[d];
  }
}

std::string scientific(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", value);
  return text;
}

// Whether `cancel` is given and set.
bool cancelled(const std::atomic<bool> *cancel) {
  return cancel != nullptr && cancel->load();
}

// Throws EstimateCancelled when `cancel` is given and set.
void stopIfCancelled(const std::atomic<bool> *cancel) {
  if (cancelled(cancel)) {
    throw EstimateCancelled();
  }
}

// Each chunk's matching seeds, handed over in the order of the chunks.
using MatchesSeen = std::function<void(std::span<const uint64_t> seeds)>;

MatchCount countAndSee(SearchKernel kernel, std::span<const SieveRow> rows,
                       uint64_t first, uint64_t count, unsigned threads,
                       std::size_t mismatches, const MatchesSeen &seen,
                       const std::atomic<bool> *cancel = nullptr) {
  const auto start = Clock::now();
  const SeedChunks seeds{first, count, kCountChunk};
  // The kernel writes each chunk's matches; only their number is kept.
  std::vector<std::vector<uint64_t>> found(runSlots(threads));
  std::vector<uint64_t> matches(found.size());
  uint64_t total = 0;
  runChunks({.chunks = seeds.count(),
             .threads = threads,
             .work =
                 [&](uint64_t chunk, std::size_t slot) {
                   found[slot].resize(kCountChunk);
                   matches[slot] =
                       kernel(seeds.start(chunk), seeds.length(chunk), rows,
                              found[slot].data(), mismatches);
                 },
             .take =
                 [&](uint64_t, std::size_t slot) {
                   total += matches[slot];
                   if (seen) {
                     seen({found[slot].data(), matches[slot]});
                   }
                   return !cancelled(cancel);
                 },
             .waiting = {}});
  return MatchCount{count, total, secondsSince(start)};
}

} // namespace

MatchCount countMatches(SearchKernel kernel, std::span<const SieveRow> rows,
                        uint64_t first, uint64_t count, unsigned threads,
                        std::size_t mismatches) {
  return countAndSee(kernel, rows, first, count, threads, mismatches, {});
}

double measureSpeed(SearchKernel kernel, std::span<const SieveRow> rows,
                    uint64_t first, unsigned threads, double seconds,
                    std::size_t mismatches, double *busy) {
  // Long enough to start every thread, then doubled until it lasts.
  uint64_t count = uint64_t{threads} << 22;
  for (;;) {
    const double cpuBefore = processCpuSeconds();
    const MatchCount run =
        countMatches(kernel, rows, first, count, threads, mismatches);
    if (run.seconds >= seconds || count >= (uint64_t{1} << 40)) {
      const CpuMeasure measure{.work = static_cast<double>(count),
                               .cpuSeconds = processCpuSeconds() - cpuBefore,
                               .wallSeconds = run.seconds,
                               .threads = threads};
      if (busy != nullptr) {
        *busy = measure.busy();
      }
      return measure.speed();
    }
    count *= run.seconds > seconds / 8 ? 2 : 8;
  }
}

SplittingResult splittingRate(std::span<const SieveRow> rows,
                              const SplittingOptions &options,
                              const EstimateProgress &progress) {
  const ScoreTable table(rows);
  SplittingResult result{0, std::vector<double>(options.runs)};
  // Each run's satisfying factories of its last level, when asked for.
  std::vector<std::vector<Factory>> satisfied(options.runs);
  // The latest level a run has reached, for the progress line.
  std::mutex mutex;
  unsigned level = 0;
  double below = 1;
  runChunks(
      {.chunks = options.runs,
       .threads = options.threads,
       .work =
           [&](uint64_t run, std::size_t) {
             const auto onLevel = [&](unsigned reached, double rate) {
               const std::lock_guard lock(mutex);
               level = reached;
               below = rate;
             };
             // Runs are numbered so that their random numbers never meet.
             result.runs[run] =
                 splittingRun(table, options.mismatches, options.particles,
                              options.seed * 0x100000001B3u + run, onLevel,
                              options.failures ? &satisfied[run] : nullptr);
           },
       .take = [&options](uint64_t,
                          std::size_t) { return !cancelled(options.cancel); },
       .waiting =
           [&](uint64_t done) {
             if (progress) {
               const std::lock_guard lock(mutex);
               progress("splitting: " + std::to_string(done) + " of " +
                        std::to_string(options.runs) + " runs done, level " +
                        std::to_string(level) + ", rate below " +
                        scientific(below));
             }
           }});
  for (double run : result.runs) {
    result.rate += run / options.runs;
  }
  if (options.failures) {
    result.failures.assign(rows.size(), 0);
    for (const std::vector<Factory> &factories : satisfied) {
      for (const Factory &factory : factories) {
        tallyFailures(rows, factory, &result.failures);
      }
      result.witnesses += factories.size();
    }
  }
  return result;
}

void countInterval(uint64_t matches, uint64_t seeds, double *low,
                   double *high) {
  // Wilson and Hilferty's approximation of the Poisson interval.
  constexpr double z = 1.96;
  const double c = static_cast<double>(matches);
  const double n = static_cast<double>(seeds);
  *low = matches == 0
             ? 0
             : c * std::pow(1 - 1 / (9 * c) - z / (3 * std::sqrt(c)), 3) / n;
  const double c1 = c + 1;
  *high = c1 * std::pow(1 - 1 / (9 * c1) + z / (3 * std::sqrt(c1)), 3) / n;
}

RateEstimate estimateRate(std::span<const SieveRow> rows,
                          const EstimateOptions &options,
                          const EstimateProgress &progress) {
  const std::size_t allowed = options.mismatches;
  const DecidingRows deciding = decidingRows(rows, allowed != 0);
  if (deciding.impossible > allowed ||
      deciding.rows.size() <= allowed - deciding.impossible) {
    const double rate = deciding.impossible > allowed ? 0 : 1;
    return RateEstimate{rate, rate, rate, RateMethod::exact};
  }
  const std::size_t left = allowed - deciding.impossible;
  // With options.failures, the rows each matching seed gets wrong.
  std::vector<uint64_t> failures(options.failures ? deciding.rows.size() : 0);
  const MatchesSeen judged = [&](std::span<const uint64_t> found) {
    for (const uint64_t seed : found) {
      tallyFailures(deciding.rows, world::floorFactory(seed), &failures);
    }
  };
  // Counted in samples four times larger each time, while the matches are
  // too few to settle the rate and enough are expected in the largest.
  uint64_t seeds = 0;
  uint64_t matches = 0;
  for (uint64_t size = uint64_t{1} << 24;; size *= 4) {
    size = std::min(size, options.mostSeeds);
    if (progress) {
      progress("counting matches among " + std::to_string(size) + " seeds");
    }
    matches +=
        countAndSee(findMatches, deciding.rows, kSampleStart + seeds,
                    size - seeds, options.threads, left,
                    options.failures ? judged : MatchesSeen{}, options.cancel)
            .matches;
    stopIfCancelled(options.cancel);
    seeds = size;
    const double expectedAtMost = static_cast<double>(matches) *
                                  static_cast<double>(options.mostSeeds) /
                                  static_cast<double>(seeds);
    const bool settled =
        matches >= options.enoughMatches ||
        (seeds == options.mostSeeds && matches >= options.leastMatches);
    if (settled) {
      RateEstimate estimate{static_cast<double>(matches) /
                                static_cast<double>(seeds),
                            0,
                            0,
                            RateMethod::counted,
                            seeds,
                            matches};
      countInterval(matches, seeds, &estimate.low, &estimate.high);
      if (options.failures) {
        placeFailures(deciding, rows, failures, matches, &estimate);
      }
      return estimate;
    }
    if (seeds == options.mostSeeds ||
        (seeds >= (uint64_t{1} << 28) &&
         expectedAtMost < static_cast<double>(options.leastMatches))) {
      break;
    }
  }
  SplittingOptions splitting = options.splitting;
  splitting.threads = options.threads;
  splitting.mismatches = left;
  splitting.failures = options.failures;
  splitting.cancel = options.cancel;
  // A score costs a step per row, so a very long table is carried by fewer
  // factories (a wider spread) to keep the time bounded.
  splitting.particles = static_cast<unsigned>(std::min<std::size_t>(
      splitting.particles,
      std::max(kLeastParticles, kMostScoredRows / deciding.rows.size())));
  const SplittingResult result =
      splittingRate(deciding.rows, splitting, progress);
  stopIfCancelled(options.cancel);
  const auto [low, high] =
      std::minmax_element(result.runs.begin(), result.runs.end());
  RateEstimate estimate{result.rate,           *low,  *high,
                        RateMethod::splitting, seeds, matches,
                        splitting.runs};
  if (options.failures) {
    placeFailures(deciding, rows, result.failures, result.witnesses, &estimate);
  }
  return estimate;
}

RateEstimate oneMoreWrong(std::span<const SieveRow> rows,
                          EstimateOptions options,
                          const EstimateProgress &progress) {
  options.mismatches += 1;
  options.failures = true;
  options.splitting.runs = std::max(2u, options.splitting.runs / 4);
  // Estimated in the order the search would judge the rows, and the
  // failures taken back to the rows' own order.
  const std::vector<std::size_t> order = rowOrder(rows, options.mismatches);
  std::vector<SieveRow> ordered;
  for (const std::size_t r : order) {
    ordered.push_back(rows[r]);
  }
  RateEstimate estimate = estimateRate(ordered, options, progress);
  if (!estimate.failures.empty()) {
    std::vector<uint64_t> failures(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      failures[order[i]] = estimate.failures[i];
    }
    estimate.failures = std::move(failures);
  }
  return estimate;
}

std::vector<std::size_t> likeliestWrong(const RateEstimate &estimate,
                                        std::size_t most) {
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < estimate.failures.size(); ++r) {
    if (estimate.failures[r] != 0) {
      rows.push_back(r);
    }
  }
  // Most often wrong first; among rows as often wrong, the table's order.
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
    return estimate.failures[a] > estimate.failures[b];
  });
  rows.resize(std::min(rows.size(), most));
  return rows;
}

} // namespace seedsift
