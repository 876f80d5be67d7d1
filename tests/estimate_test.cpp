// Tests of the estimate: the score kernel on every instruction set this
// machine runs against the scalar score, the splitting and the estimate
// against counts of matches, and the report's verdicts.

#include "tests/support/floor_patch.hpp"

#include "lib/estimate/estimate.hpp"
#include "lib/estimate/report.hpp"
#include "lib/estimate/score_kernel.hpp"
#include "lib/search/cpu_measure.hpp"

#include <gtest/gtest.h>
#include <hwy/tests/hwy_gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

using namespace seedsift;

namespace {

constexpr uint64_t planted = 0x9E3779B97F4A7C15u;

// `heights.size()` blocks of the planted seed's floor, far apart so that
// their draws are nearly independent, at the heights given in turn.
std::vector<KnownBlock> farBlocks(const std::vector<int32_t> &heights) {
  const RandomState factory = floorFactory(planted);
  std::vector<KnownBlock> table;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const auto n = static_cast<int32_t>(i);
    const Position pos{-200 + 100003 * n, heights[i], 300 - 70001 * n};
    table.push_back(KnownBlock{pos, isBedrock(pos, factory)});
  }
  return table;
}

// Every block of `table`, expected to be `expected` whatever the floor says.
std::vector<KnownBlock> expecting(std::vector<KnownBlock> table,
                                  int32_t expected) {
  for (KnownBlock &block : table) {
    block.expected = expected;
  }
  return table;
}

// A little pseudo-random stream of factory words.
uint64_t mixed(uint64_t i) {
  uint64_t z = (i + 1) * 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// --- The score -------------------------------------------------------------

uint64_t scalarScore(uint64_t s0, uint64_t s1,
                     const std::vector<seedsift::SieveRow> &rows,
                     std::size_t leaveOut = 0) {
  std::vector<uint64_t> shares;
  for (const seedsift::SieveRow &row : rows) {
    shares.push_back(seedsift::rowScore(s0, s1, row));
  }
  // The `leaveOut` largest shares are not counted.
  std::sort(shares.begin(), shares.end());
  shares.resize(shares.size() - std::min(leaveOut, shares.size()));
  return std::accumulate(shares.begin(), shares.end(), uint64_t{0});
}

struct ScoreCase {
  std::string name;
  std::vector<KnownBlock> table;
};

const std::vector<ScoreCase> &scoreCases() {
  static const std::vector<ScoreCase> cases = {
      {"one row", farBlocks({-60})},
      {"every height of the band", farBlocks({-63, -62, -61, -60, -61})},
      {"no bedrock expected", expecting(farBlocks({-63, -62, -61}), 0)},
      {"blocks outside the band",
       {{{5, -64, 5}, 1},
        {{5, -59, 5}, 0},
        {{6, INT32_MIN, 6}, 0},
        {{7, 300, 7}, 1},
        {{8, -60, 8}, 1}}},
      {"a patch longer than one look at the bound",
       floorPatch(planted, 40, -70, 8, 200)},
  };
  return cases;
}

class ScoreOnTarget : public hwy::TestWithParamTarget {};
HWY_TARGET_INSTANTIATE_TEST_SUITE_P(ScoreOnTarget);

TEST_P(ScoreOnTarget, RunsOnIt) {
  EXPECT_STREQ(seedsift::tableScoreTarget(), hwy::TargetName(GetParam()));
}

TEST_P(ScoreOnTarget, SumsTheRowsAsTheScalarScoreDoes) {
  for (const ScoreCase &c : scoreCases()) {
    const std::vector<seedsift::SieveRow> rows = sieveRows(c.table);
    const seedsift::ScoreTable table(rows);
    for (uint64_t i = 0; i < 200; ++i) {
      const uint64_t s0 = mixed(2 * i);
      const uint64_t s1 = mixed(2 * i + 1);
      const uint64_t expected = scalarScore(s0, s1, rows);
      ASSERT_EQ(seedsift::tableScore(s0, s1, table, UINT64_MAX), expected)
          << c.name << ", factory " << i;
      // A bound stops the sum early, but only above the bound.
      for (uint64_t bound : {expected, expected / 2, expected + 1}) {
        const uint64_t score = seedsift::tableScore(s0, s1, table, bound);
        if (expected <= bound) {
          EXPECT_EQ(score, expected) << c.name << ", bound " << bound;
        } else {
          EXPECT_GT(score, bound) << c.name << ", bound " << bound;
        }
      }
    }
  }
}

// Leaving out the worst rows, the kernel's score is the scalar sum without
// the largest shares, and a bound stops it only above the bound.
TEST_P(ScoreOnTarget, LeavesOutTheLargestSharesAsTheScalarScoreDoes) {
  for (const ScoreCase &c : scoreCases()) {
    const std::vector<seedsift::SieveRow> rows = sieveRows(c.table);
    const seedsift::ScoreTable table(rows);
    for (std::size_t leaveOut : {1, 2, 5}) {
      for (uint64_t i = 0; i < 100; ++i) {
        const uint64_t s0 = mixed(2 * i);
        const uint64_t s1 = mixed(2 * i + 1);
        const uint64_t expected = scalarScore(s0, s1, rows, leaveOut);
        ASSERT_EQ(seedsift::tableScore(s0, s1, table, UINT64_MAX, leaveOut),
                  expected)
            << c.name << ", " << leaveOut << " left out, factory " << i;
        for (uint64_t bound : {expected, expected / 2, expected + 1}) {
          const uint64_t score =
              seedsift::tableScore(s0, s1, table, bound, leaveOut);
          if (expected <= bound) {
            EXPECT_EQ(score, expected) << c.name << ", bound " << bound;
          } else {
            EXPECT_GT(score, bound) << c.name << ", bound " << bound;
          }
        }
      }
    }
  }
}

// The score is 0 exactly where the floor predicate gives every block its
// expected answer.
TEST(Score, IsZeroExactlyWhereTheFloorGivesTheExpectedAnswer) {
  const std::vector<KnownBlock> table =
      farBlocks({-63, -62, -61, -60, -60, -61, -62, -63});
  for (uint64_t seed = planted - 2000; seed != planted + 2000; ++seed) {
    const RandomState factory = floorFactory(seed);
    for (const KnownBlock &block : table) {
      const seedsift::SieveRow row = sieveRows({block})[0];
      EXPECT_EQ(seedsift::rowScore(factory.s0, factory.s1, row) == 0,
                isBedrock(block.pos, factory) == block.expected)
          << "seed " << seed;
    }
  }
  const RandomState own = floorFactory(planted);
  EXPECT_EQ(scalarScore(own.s0, own.s1,
                        sieveRows(floorPatch(planted, -3, 9, 16, 1024))),
            0u);
}

// --- Rates against counts
// -----------------------------------------------------

struct RateCase {
  std::string name;
  std::vector<KnownBlock> table;
};

// Tables whose rates counting over a few million seeds settles.
const std::vector<RateCase> &rateCases() {
  static const std::vector<RateCase> cases = {
      {"bedrock at y = -60", expecting(farBlocks({-60, -60, -60, -60}), 1)},
      {"every height of the band",
       farBlocks({-63, -62, -61, -60, -63, -62, -61, -60, -61})},
      {"no bedrock expected", expecting(farBlocks({-62, -61, -60, -61}), 0)},
      {"a patch's neighbouring blocks", floorPatch(planted, 0, 0, 4, 8)},
      {"blocks outside the band among them",
       [] {
         std::vector<KnownBlock> table = farBlocks({-60, -61, -62, -63, -60});
         table.push_back({{1, -64, 1}, 1});
         table.push_back({{2, -59, 2}, 0});
         return table;
       }()},
  };
  return cases;
}

constexpr uint64_t kCounted = uint64_t{1} << 25;

double countedRate(const std::vector<seedsift::SieveRow> &rows,
                   uint64_t seeds = kCounted) {
  const seedsift::MatchCount count =
      seedsift::countMatches(seedsift::findMatches, rows, 0, seeds, 2);
  return static_cast<double>(count.matches) / static_cast<double>(seeds);
}

// Within a factor of `factor` of each other.
testing::AssertionResult near(double estimate, double counted, double factor) {
  if (counted > 0 && estimate >= counted / factor &&
      estimate <= counted * factor) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "estimate " << estimate << ", counted " << counted;
}

TEST(Rate, SplittingAgreesWithCounts) {
  seedsift::SplittingOptions options;
  options.particles = 500;
  options.runs = 4;
  options.threads = 2;
  for (const RateCase &c : rateCases()) {
    const std::vector<seedsift::SieveRow> rows = sieveRows(c.table);
    const double counted = countedRate(rows);
    EXPECT_GE(counted * kCounted, 200) << c.name << ": too rare to check";
    EXPECT_TRUE(near(seedsift::splittingRate(rows, options).rate, counted, 2))
        << c.name;
  }
}

TEST(Rate, EstimateAgreesWithCounts) {
  seedsift::EstimateOptions options;
  options.threads = 2;
  options.mostSeeds = uint64_t{1} << 26;
  for (const RateCase &c : rateCases()) {
    const std::vector<seedsift::SieveRow> rows = sieveRows(c.table);
    const seedsift::RateEstimate estimate =
        seedsift::estimateRate(rows, options);
    EXPECT_EQ(estimate.method, seedsift::RateMethod::counted) << c.name;
    EXPECT_TRUE(near(estimate.rate, countedRate(rows), 2)) << c.name;
    EXPECT_LE(estimate.low, estimate.rate) << c.name;
    EXPECT_GE(estimate.high, estimate.rate) << c.name;
  }
}

// Options that leave counting after a small sample, so that a table whose
// matches are rare in it goes to splitting with `particles` factories a run.
seedsift::EstimateOptions splittingOptions(unsigned particles, unsigned runs) {
  seedsift::EstimateOptions options;
  options.threads = 2;
  options.mostSeeds = uint64_t{1} << 22;
  options.enoughMatches = 1000;
  options.leastMatches = 1000;
  options.splitting.particles = particles;
  options.splitting.runs = runs;
  return options;
}

// Below what the largest sample settles, the estimate turns to splitting.
TEST(Rate, RareTablesAreEstimatedBySplitting) {
  const seedsift::EstimateOptions options = splittingOptions(500, 4);
  const std::vector<seedsift::SieveRow> rows =
      sieveRows(floorPatch(planted, 0, 0, 8, 16));
  const seedsift::RateEstimate estimate = seedsift::estimateRate(rows, options);
  EXPECT_EQ(estimate.method, seedsift::RateMethod::splitting);
  EXPECT_EQ(estimate.runs, 4u);
  EXPECT_TRUE(near(estimate.rate, countedRate(rows, uint64_t{1} << 26), 2));
  EXPECT_LE(estimate.low, estimate.rate);
  EXPECT_GE(estimate.high, estimate.rate);
}

// A cancelled estimate stops with EstimateCancelled, whether it is counting
// or splitting, and so does the misread check.
TEST(Rate, CancelledEstimateStops) {
  const std::atomic<bool> cancel{true};
  const std::vector<seedsift::SieveRow> common =
      sieveRows(rateCases().front().table);
  const std::vector<seedsift::SieveRow> rare =
      sieveRows(floorPatch(planted, 0, 0, 8, 16));
  seedsift::EstimateOptions counting;
  counting.cancel = &cancel;
  seedsift::EstimateOptions splitting = splittingOptions(500, 4);
  splitting.cancel = &cancel;
  EXPECT_THROW(seedsift::estimateRate(common, counting),
               seedsift::EstimateCancelled);
  EXPECT_THROW(seedsift::estimateRate(rare, splitting),
               seedsift::EstimateCancelled);
  EXPECT_THROW(seedsift::oneMoreWrong(rare, splitting),
               seedsift::EstimateCancelled);
}

// The share of `seeds` seeds from 0 with at most `mismatches` blocks of
// `table` wrong, counted one seed at a time by the scalar predicate.
double scalarRateWithin(const std::vector<KnownBlock> &table,
                        std::size_t mismatches, uint64_t seeds) {
  uint64_t within = 0;
  for (uint64_t seed = 0; seed < seeds; ++seed) {
    within += disagreements(seed, table) <= mismatches ? 1 : 0;
  }
  return static_cast<double>(within) / static_cast<double>(seeds);
}

// With disagreements allowed the rate is counted with the kernel where it
// can be and agrees with a scalar count; a block no seed satisfies is one of
// the disagreements.
TEST(Rate, WithinKDisagreementsAgreesWithScalarCounts) {
  seedsift::EstimateOptions options;
  options.threads = 2;
  options.mostSeeds = uint64_t{1} << 26;
  const struct {
    const char *name;
    std::vector<KnownBlock> table;
    std::size_t mismatches;
    seedsift::RateMethod method;
  } cases[] = {
      {"9 far blocks, K 1",
       farBlocks({-63, -62, -61, -60, -63, -62, -61, -60, -61}), 1,
       seedsift::RateMethod::counted},
      {"9 far blocks, K 2",
       farBlocks({-63, -62, -61, -60, -63, -62, -61, -60, -61}), 2,
       seedsift::RateMethod::counted},
      {"a patch's neighbouring blocks, K 1", floorPatch(planted, 0, 0, 4, 10),
       1, seedsift::RateMethod::counted},
      {"a block no seed satisfies, K 2",
       [] {
         std::vector<KnownBlock> table = farBlocks({-60, -61, -62, -63, -60});
         table.push_back({{1, -64, 1}, 0});
         return table;
       }(),
       2, seedsift::RateMethod::counted},
      {"two blocks no seed satisfies, K 1",
       {{{1, -64, 1}, 0}, {{2, -59, 2}, 1}, {{3, -61, 3}, 1}},
       1,
       seedsift::RateMethod::exact},
  };
  constexpr uint64_t kScalarSeeds = uint64_t{1} << 18;
  for (const auto &c : cases) {
    options.mismatches = c.mismatches;
    const seedsift::RateEstimate estimate =
        seedsift::estimateRate(sieveRows(c.table), options);
    EXPECT_EQ(estimate.method, c.method) << c.name;
    const double scalar = scalarRateWithin(c.table, c.mismatches, kScalarSeeds);
    if (c.method == seedsift::RateMethod::counted) {
      EXPECT_GE(scalar * kScalarSeeds, 200) << c.name << ": too rare to check";
      EXPECT_TRUE(near(estimate.rate, scalar, 2)) << c.name;
    } else {
      EXPECT_EQ(estimate.rate, scalar) << c.name;
    }
  }
}

// Where seeds within K disagreements are too rare to count in a small
// sample, the splitting (each factory's K worst rows left out) agrees with a
// count over a larger one.
TEST(Rate, WithinKDisagreementsRareTablesAreEstimatedBySplitting) {
  const struct {
    const char *name;
    std::vector<KnownBlock> table;
    std::size_t mismatches;
  } cases[] = {
      {"a patch of 48, K 1", floorPatch(planted, 0, 0, 8, 48), 1},
      {"a patch of 64, K 2", floorPatch(planted, 0, 0, 8, 64), 2},
      {"a patch of 48 and a block no seed satisfies, K 2",
       [] {
         std::vector<KnownBlock> table = floorPatch(planted, 0, 0, 8, 48);
         table.push_back({{1, -59, 1}, 1});
         return table;
       }(),
       2},
  };
  for (const auto &c : cases) {
    seedsift::EstimateOptions options = splittingOptions(500, 4);
    options.mismatches = c.mismatches;
    const std::vector<seedsift::SieveRow> rows = sieveRows(c.table);
    const seedsift::RateEstimate estimate =
        seedsift::estimateRate(rows, options);
    EXPECT_EQ(estimate.method, seedsift::RateMethod::splitting)
        << c.name << ": " << estimate.rate;
    constexpr uint64_t kSeeds = uint64_t{1} << 27;
    const seedsift::MatchCount count = seedsift::countMatches(
        seedsift::findMatches, rows, 0, kSeeds, 2, c.mismatches);
    EXPECT_GE(count.matches, 200u) << c.name << ": too rare to check";
    EXPECT_TRUE(near(
        estimate.rate,
        static_cast<double>(count.matches) / static_cast<double>(kSeeds), 2))
        << c.name;
  }
}

// A block written twice tells nothing more, and neither does one that every
// draw gives its answer: the splitting sees the same table without them.
TEST(Rate, RowsThatTellNothingMoreAreLeftOut) {
  const seedsift::EstimateOptions options = splittingOptions(200, 2);
  const std::vector<KnownBlock> table = floorPatch(planted, 0, 0, 8, 16);
  std::vector<KnownBlock> padded = table;
  padded.insert(padded.begin() + 3, table[7]);
  padded.push_back(table[0]);
  padded.push_back({{3, -64, 3}, 1});
  const seedsift::RateEstimate plain =
      seedsift::estimateRate(sieveRows(table), options);
  const seedsift::RateEstimate repeated =
      seedsift::estimateRate(sieveRows(padded), options);
  EXPECT_EQ(plain.method, seedsift::RateMethod::splitting);
  EXPECT_EQ(repeated.rate, plain.rate);
}

// A long table read off one patch: its blocks are strongly correlated, and
// the product of their chances is wrong by many orders of magnitude.
TEST(Rate, LongPatchTableAgreesWithItsCount) {
  const std::vector<seedsift::SieveRow> rows =
      sieveRows(floorPatch(123456789, 0, 0, 16, 1024));
  seedsift::SplittingOptions options;
  options.threads = 2;
  options.runs = 4;
  EXPECT_TRUE(near(seedsift::splittingRate(rows, options).rate,
                   countedRate(rows, uint64_t{1} << 29), 3));
}

TEST(Rate, IsExactWhereARowDecidesIt) {
  const struct {
    const char *name;
    std::vector<KnownBlock> table;
    double rate;
  } cases[] = {
      {"bedrock expected above the band",
       {{{5, -60, 5}, 1}, {{5, -59, 5}, 1}},
       0},
      {"no bedrock expected below the band", {{{5, -64, 5}, 0}}, 0},
      {"every block as its height always is",
       {{{5, -64, 5}, 1}, {{5, -59, 5}, 0}, {{9, -80, 9}, 1}},
       1},
  };
  for (const auto &c : cases) {
    const seedsift::RateEstimate estimate =
        seedsift::estimateRate(sieveRows(c.table), {});
    EXPECT_EQ(estimate.method, seedsift::RateMethod::exact) << c.name;
    EXPECT_EQ(estimate.rate, c.rate) << c.name;
  }
}

TEST(Rate, CountIntervalHoldsTheCountedRateAndNarrowsWithMoreMatches) {
  double width = 1e9;
  for (uint64_t matches : {0, 1, 5, 20, 100, 10000}) {
    double low, high;
    seedsift::countInterval(matches, 1000000, &low, &high);
    const double rate = static_cast<double>(matches) / 1e6;
    EXPECT_LE(low, rate) << matches;
    EXPECT_GT(high, rate) << matches;
    const double relative = (high - low) / (rate + 1e-6);
    EXPECT_LT(relative, width) << matches;
    width = relative;
  }
  EXPECT_LT(width, 0.05);
}

// --- The misread check
// ----------------------------------------------------------

// Rows ranked by how many witnesses get them wrong, most first, ties in the
// table's order, rows no witness gets wrong left out.
TEST(Misread, LikeliestAreTheRowsWrongMostOften) {
  const struct {
    const char *name;
    std::vector<uint64_t> failures;
    std::size_t most;
    std::vector<std::size_t> likeliest;
  } cases[] = {
      {"most often wrong first", {3, 90, 0, 7}, 3, {1, 3, 0}},
      {"ties in the table's order", {5, 2, 5, 5}, 3, {0, 2, 3}},
      {"no more than asked", {1, 2, 3, 4, 5}, 2, {4, 3}},
      {"none that no witness gets wrong", {0, 4, 0, 0}, 3, {1}},
      {"no witness", {}, 3, {}},
  };
  for (const auto &c : cases) {
    seedsift::RateEstimate estimate{1e-6, 1e-6, 1e-6,
                                    seedsift::RateMethod::counted};
    estimate.failures = c.failures;
    EXPECT_EQ(seedsift::likeliestWrong(estimate, c.most), c.likeliest)
        << c.name;
  }
}

// A 13 x 12 grid of the layer y = -61 of a real floor, as a user copies it
// off a screen.
const std::vector<KnownBlock> &screenGrid() {
  static const std::vector<KnownBlock> grid =
      floorGrid(123456789, 0, 0, 13, 12, -61, -61);
  return grid;
}

// One block misread lets through millions of times more seeds once one
// block may be wrong; a table read right, a few times more. The blocks the
// witnesses of the looser rate get wrong most often are the misread ones,
// whether the witnesses are counted seeds or the splitting's factories.
TEST(Misread, OneMoreWrongRisesFarOnlyWhereABlockIsMisread) {
  // Rates above about 2^-20 counted, rarer ones split; or every rate split.
  seedsift::EstimateOptions counting = splittingOptions(500, 4);
  counting.mostSeeds = uint64_t{1} << 26;
  counting.enoughMatches = 100;
  counting.leastMatches = 20;
  const seedsift::EstimateOptions splitting = splittingOptions(500, 4);
  const struct {
    const char *name;
    std::vector<KnownBlock> table;
    std::vector<std::size_t> misread;
    std::size_t mismatches;
    const seedsift::EstimateOptions &options;
    bool warned;
  } cases[] = {
      {"a grid read right", screenGrid(), {}, 0, counting, false},
      {"one cell misread", screenGrid(), {61}, 0, counting, true},
      {"one cell misread, every rate split",
       screenGrid(),
       {61},
       0,
       splitting,
       true},
      {"one cell misread on a corner", screenGrid(), {0}, 0, counting, true},
      {"two cells misread, one allowed",
       screenGrid(),
       {61, 131},
       1,
       counting,
       true},
      {"one cell misread, one allowed",
       screenGrid(),
       {131},
       1,
       counting,
       false},
      {"a grid of two layers read right",
       floorGrid(2024, 55, 55, 9, 9, -61, -60),
       {},
       0,
       counting,
       false},
      {"a grid of two layers, one cell misread",
       floorGrid(2024, 55, 55, 9, 9, -61, -60),
       {120},
       0,
       counting,
       true},
  };
  for (const auto &c : cases) {
    seedsift::EstimateOptions options = c.options;
    options.mismatches = c.mismatches;
    const std::vector<seedsift::SieveRow> rows =
        sieveRows(misreadAt(c.table, c.misread));
    const seedsift::RateEstimate asWritten =
        seedsift::estimateRate(rows, options);
    const seedsift::RateEstimate oneMore =
        seedsift::oneMoreWrong(rows, options);
    EXPECT_EQ(seedsift::probablyMisread(asWritten, oneMore), c.warned)
        << c.name << ": " << asWritten.rate << " then " << oneMore.rate;
    ASSERT_EQ(oneMore.failures.size(), rows.size()) << c.name;
    EXPECT_GT(oneMore.witnesses, 0u) << c.name;
    // Each witness gets at most one more block wrong than allowed.
    EXPECT_LE(std::accumulate(oneMore.failures.begin(), oneMore.failures.end(),
                              uint64_t{0}),
              (c.mismatches + 1) * oneMore.witnesses)
        << c.name;
    if (c.warned) {
      const std::vector<std::size_t> likeliest =
          seedsift::likeliestWrong(oneMore, 3);
      for (const std::size_t misread : c.misread) {
        EXPECT_NE(std::find(likeliest.begin(), likeliest.end(), misread),
                  likeliest.end())
            << c.name << ": block " << misread << " is not among the first 3";
      }
    }
  }
}

// The report names the misread blocks only where one more block wrong lets
// through far more seeds; an exact rate is never compared.
TEST(Report, SaysABlockIsProbablyMisreadWhereOneMoreWrongRisesFar) {
  const seedsift::RateEstimate asWritten{1e-13, 5e-14, 2e-13,
                                         seedsift::RateMethod::splitting};
  const seedsift::RateEstimate counted{2e-6, 1.8e-6, 2.2e-6,
                                       seedsift::RateMethod::counted};
  const seedsift::RateEstimate exact{1, 1, 1, seedsift::RateMethod::exact};
  const struct {
    const char *name;
    seedsift::RateEstimate rate;
    std::optional<seedsift::RateEstimate> oneMore;
    bool checked;
    bool warned;
  } cases[] = {
      {"a far rise", asWritten, counted, true, true},
      {"a small rise", counted,
       seedsift::RateEstimate{1e-5, 9e-6, 1.1e-5,
                              seedsift::RateMethod::counted},
       true, false},
      {"one more wrong lets every seed through", counted, exact, false, false},
      {"no check made", asWritten, std::nullopt, false, false},
  };
  for (const auto &c : cases) {
    const seedsift::EstimateFacts facts{
        .space = "seeds 0 to 999999999",
        .seedsText = "1000000000",
        .seeds = 1e9,
        .rate = c.rate,
        .coreSpeed = 3e8,
        .threadsSpeed = 6e8,
        .threads = 2,
        .slots = 0,
        .target = "AVX2",
        .seedSpace = seedsift::SeedSpace::range,
        .mismatches = 0,
        .oneMore = c.oneMore,
        .likeliest = {"t:9:7 (6 -61 8)", "t:10:7 (6 -61 9)"}};
    const std::string report = seedsift::estimateReport(facts);
    EXPECT_EQ(report.find("misread check: ") != std::string::npos, c.checked)
        << c.name << ": " << report;
    EXPECT_EQ(report.find("probably misread") != std::string::npos, c.warned)
        << c.name << ": " << report;
    EXPECT_EQ(report.find("Likeliest first: t:9:7 (6 -61 8), t:10:7 "
                          "(6 -61 9). ") != std::string::npos,
              c.warned)
        << c.name << ": " << report;
    EXPECT_EQ(report.find("--mismatches 1 ") != std::string::npos, c.warned)
        << c.name << ": " << report;
    EXPECT_EQ(report.find("rate: "), report.rfind("rate: "))
        << c.name << ": " << report;
  }
}

// --- The report
// ----------------------------------------------------------------

TEST(Report, VerdictSaysWhatWouldHelp) {
  const struct {
    const char *name;
    double seeds;
    double rate;
    bool lcg48;
    std::string says;
    std::string neverSays;
  } cases[] = {
      {"no seed", 1e9, 0, false, "no seed can match", "expected"},
      {"none other expected", 1e6, 1e-9, false, "singles the seed out",
       "probably"},
      {"one other likely", 1e9, 5e-10, false, "probably singles",
       "more than one"},
      {"more blocks needed", 4294967296, 1e-8, false,
       "add at least 4 more blocks", "beyond"},
      {"space too large", 18446744073709551616.0, 1e-12, false,
       "beyond what a floor can single out", "more blocks"},
      {"a smaller space offered", 18446744073709551616.0, 1e-12, false,
       "or --space lcg48", "more blocks"},
      {"the lcg48 space too large", 281474976710656.0, 1e-10, true,
       "about 4 seeds here share any such table", "--space lcg48"},
      {"the lcg48 candidates tested alone", 281474976710656.0, 1e-10, true,
       "--seeds FILE", "a range the seed is known to lie in"},
      {"a rate no floor gives", 1e9, 2.6e-19, false, "probably misread",
       "singles the seed out"},
      {"the longest real tables' rate", 1e9, 1.2e-14, false,
       "singles the seed out", "misread"},
  };
  for (const auto &c : cases) {
    const std::string verdict = seedsift::estimateVerdict(
        c.seeds, c.rate,
        c.lcg48 ? seedsift::SeedSpace::lcg48 : seedsift::SeedSpace::range);
    EXPECT_NE(verdict.find(c.says), std::string::npos)
        << c.name << ": " << verdict;
    EXPECT_EQ(verdict.find(c.neverSays), std::string::npos)
        << c.name << ": " << verdict;
  }
}

TEST(Report, DurationsReadAtAGlance) {
  const struct {
    double seconds;
    const char *text;
  } cases[] = {{0.2, "1s"},
               {59, "59s"},
               {61, "1m01s"},
               {3 * 3600 + 20 * 60, "3h20m"},
               {5 * 86400, "5.0 days"},
               {3.2e9, "1e+02 years"}};
  for (const auto &c : cases) {
    EXPECT_EQ(seedsift::durationText(c.seconds), c.text) << c.seconds;
  }
}

TEST(Report, AdvisedCutsAreSlicesOfMinutesWithinBounds) {
  const struct {
    const char *name;
    double seeds, coreSpeed;
    uint64_t slots, slices;
  } cases[] = {
      {"three minutes a slice", 1e12, 1e8, 1, 56},
      {"four a slot at least", 1e6, 1e8, 8, 32},
      {"no more than seeds", 5, 1e8, 8, 5},
      {"ten thousand at most", 1e19, 1e8, 1, 10000},
      {"a speed not measured", 1e9, 0, 1, 10000},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(seedsift::advisedSlices(c.seeds, c.coreSpeed, c.slots), c.slices)
        << c.name;
  }
}

// The facts of an estimate of 100 seeds by splitting, measured on an idle
// machine, 2 threads twice as fast as one core, no device, no sweep.
seedsift::EstimateFacts splittingFacts() {
  return seedsift::EstimateFacts{
      .space = "seeds 0 to 99",
      .seedsText = "100",
      .seeds = 100,
      .rate = {3.1e-9, 2e-9, 4e-9, seedsift::RateMethod::splitting},
      .coreSpeed = 3e8,
      .threadsSpeed = 6e8,
      .threads = 2,
      .slots = 0,
      .target = "AVX2",
      .seedSpace = seedsift::SeedSpace::range};
}

TEST(Report, SaysHowBusyTheMachineWasAndRecommendsNoSlowerEngine) {
  const struct {
    const char *name;
    double busy;
    double deviceSpeed;
    const char *says;
    const char *neverSays;
  } cases[] = {
      {"idle, the device faster", 0.02, 9e8, "Fastest here: dev,",
       "other work took"},
      {"busy, the device slower", 0.55, 4e8,
       "other work took 55 % of the cores while measuring",
       "Fastest here: dev"},
      {"busy, the device faster", 0.3, 9e8, "Fastest here: dev,",
       "Fastest here: 2 threads"},
  };
  seedsift::EstimateFacts facts = splittingFacts();
  for (const auto &c : cases) {
    facts.busy = c.busy;
    facts.devices = {{.name = "dev", .speed = c.deviceSpeed}};
    const std::string report = seedsift::estimateReport(facts);
    EXPECT_NE(report.find(c.says), std::string::npos)
        << c.name << ": " << report;
    EXPECT_EQ(report.find(c.neverSays), std::string::npos)
        << c.name << ": " << report;
  }
}

// A speed from CPU time: the threads' work over the CPU time they had,
// on as many cores as run at once, and other work's share of those cores.
TEST(CpuMeasure, TakesTheSpeedFromCpuTimeAndTheBusyShareFromWallTime) {
  const unsigned cores = seedsift::coresOnline();
  const struct {
    const char *name;
    seedsift::CpuMeasure measure;
    double speed;
    double busy;
  } cases[] = {
      {"one thread, idle", {800, 2, 2, 1}, 400, 0},
      {"one thread, half its core taken", {800, 2, 4, 1}, 400, 0.5},
      {"more threads than cores",
       {800, 2, 2.0 / cores, cores + 3},
       400.0 * cores,
       0},
      {"more CPU than wall (clocks read apart)",
       {800, 2.1, 2, 1},
       800 / 2.1,
       0},
  };
  for (const auto &c : cases) {
    EXPECT_DOUBLE_EQ(c.measure.speed(), c.speed) << c.name;
    EXPECT_DOUBLE_EQ(c.measure.busy(), c.busy) << c.name;
  }
}

TEST(Report, HasOneRateLineForScripts) {
  seedsift::EstimateFacts facts = splittingFacts();
  facts.slots = 16;
  const std::string report = seedsift::estimateReport(facts);
  EXPECT_NE(report.find("\nrate: 3.1e-09\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("rate: "), report.rfind("rate: ")) << report;
  EXPECT_NE(report.find("on 16 job slots"), std::string::npos) << report;
}

} // namespace
