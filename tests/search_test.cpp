// Tests of seedsift-search: its search kernel on every instruction set this
// machine runs, against the floor predicate of seedsift.cpp, and the built
// program against seedsift.

#include "tests/support/floor_patch.hpp"
#include "tests/support/run.hpp"
#include "tests/support/under_test.hpp"

#include "lib/predicate/block_facts.hpp"
#include "lib/reader/seed_space.hpp"
#include "lib/search/runner.hpp"
#include "lib/search/search_kernel.hpp"

#include <gtest/gtest.h>
#include <hwy/tests/hwy_gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace seedsift;

namespace {

// The seeds of the range that the scalar predicate accepts, in loop order.
std::vector<uint64_t> scalarMatches(const std::vector<KnownBlock> &table,
                                    uint64_t first, size_t count) {
  std::vector<uint64_t> matches;
  for (size_t i = 0; i < count; ++i) {
    if (satisfiesTable(first + i, table)) {
      matches.push_back(first + i);
    }
  }
  return matches;
}

// The seeds of the lcg48 indices first, first + 1, ... that the scalar
// predicate accepts, in index order.
std::vector<uint64_t> scalarLcg48Matches(const std::vector<KnownBlock> &table,
                                         uint64_t first, size_t count) {
  std::vector<uint64_t> matches;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t seed = seedsift::lcg48Seed(first + i);
    if (satisfiesTable(seed, table)) {
      matches.push_back(seed);
    }
  }
  return matches;
}

// The seeds of the range, or (lcg48) of the indices from `first`, under
// which at most `mismatches` blocks of the table disagree, counted one seed
// and one block at a time by the scalar predicate.
std::vector<uint64_t> scalarWithin(const std::vector<KnownBlock> &table,
                                   uint64_t first, size_t count,
                                   size_t mismatches, bool lcg48) {
  std::vector<uint64_t> matches;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t seed = lcg48 ? seedsift::lcg48Seed(first + i) : first + i;
    if (disagreements(seed, table) <= mismatches) {
      matches.push_back(seed);
    }
  }
  return matches;
}

// The kernel's matches over a range, or (lcg48) over indices of that space.
std::vector<uint64_t> kernelMatches(const std::vector<seedsift::SieveRow> &rows,
                                    uint64_t first, size_t count,
                                    bool lcg48 = false, size_t mismatches = 0) {
  std::vector<uint64_t> matches(count);
  matches.resize(lcg48 ? seedsift::findMatchesLcg48(first, count, rows,
                                                    matches.data(), mismatches)
                       : seedsift::findMatches(first, count, rows,
                                               matches.data(), mismatches));
  return matches;
}

std::vector<uint64_t> kernelMatches(const std::vector<KnownBlock> &table,
                                    uint64_t first, size_t count) {
  return kernelMatches(sieveRows(table), first, count);
}

// The planted table's first three rows, with blocks outside the band between
// them: every seed satisfies those, so only the band's rows decide.
std::vector<KnownBlock> bandEdges() {
  std::vector<KnownBlock> table = plantedTable(3);
  const KnownBlock outside[] = {{{5, -64, 5}, 1},       {{5, -65, 5}, 1},
                                {{5, INT32_MIN, 5}, 1}, {{5, -59, 5}, 0},
                                {{5, -58, 5}, 0},       {{5, 320, 5}, 0},
                                {{5, INT32_MAX, 5}, 0}};
  table.insert(table.begin() + 1, std::begin(outside), std::end(outside));
  return table;
}

struct KernelCase {
  std::string name;
  std::vector<KnownBlock> table;
  uint64_t first;
  size_t count;
};

const std::vector<KernelCase> &kernelCases() {
  static const std::vector<KernelCase> cases = [] {
    std::vector<KernelCase> list = {
        {"13 planted rows", plantedTable(13), planted - 3000, 6001},
        {"100 planted rows", plantedTable(100), planted - 40, 81},
        {"no bedrock expected",
         {{{10, -60, 10}, 0}, {{11, -61, 10}, 0}},
         0,
         999},
        {"blocks outside the band", bandEdges(), planted - 500, 1001},
        {"one seed", plantedTable(1), planted, 1},
        {"starts and ends mid-vector", plantedTable(1), 5, 30},
        {"ends at 2^64 - 1", plantedTable(1), UINT64_MAX - 36, 37},
        {"crosses zero", plantedTable(1), UINT64_MAX - 49, 100},
        // Long enough for whole aligned windows of seeds, which the kernel
        // takes in an order of its own, with matches to put back in order.
        {"windows, many matches", plantedTable(1), planted - 9000, 20011},
        {"windows, 8 planted rows", plantedTable(8), planted - 20000, 40000},
        {"windows at 2^30", plantedTable(2), (uint64_t{1} << 30) - 6000, 12289},
        {"windows up to 2^64 - 1 and on from 0", plantedTable(1),
         UINT64_MAX - 10000, 20000},
        {"every seed matches",
         {{{0, -64, 0}, 1},
          {{0, -59, 0}, 0},
          {{9, -70, 9}, 1},
          {{9, -50, 9}, 0}},
         UINT64_MAX - 20,
         1000},
        {"no rows", {}, 77, 19},
        {"bedrock expected above the band", {{{5, -59, 5}, 1}}, 0, 100},
        {"no bedrock expected below the band", {{{5, -64, 5}, 0}}, 0, 100},
    };
    // Every row of a short table rejects seeds that pass all the others, so
    // these catch a row skipped or judged twice wherever it stands.
    for (int rows = 1; rows <= 8; ++rows) {
      list.push_back({std::to_string(rows) + " planted rows, many matches",
                      plantedTable(rows), planted - 1500, 3001});
    }
    return list;
  }();
  return cases;
}

// Runs each test of the suite once per instruction set, restricted to it.
class KernelOnTarget : public hwy::TestWithParamTarget {};
HWY_TARGET_INSTANTIATE_TEST_SUITE_P(KernelOnTarget);

TEST_P(KernelOnTarget, RunsOnIt) {
  EXPECT_STREQ(seedsift::findMatchesTarget(), hwy::TargetName(GetParam()));
}

TEST_P(KernelOnTarget, FindsTheSeedsTheScalarPredicateAccepts) {
  for (const KernelCase &c : kernelCases()) {
    const std::vector<uint64_t> expected =
        scalarMatches(c.table, c.first, c.count);
    const std::vector<seedsift::SieveRow> rows = sieveRows(c.table);
    EXPECT_EQ(kernelMatches(rows, c.first, c.count), expected) << c.name;
    // The order the program searches the rows in finds the same seeds.
    EXPECT_EQ(kernelMatches(seedsift::orderRows(rows), c.first, c.count),
              expected)
        << c.name << ", rows reordered";
  }
}

// An lcg48 index whose seed is planted, and tables of its floor.
constexpr uint64_t plantedIndex = 123456789;

struct Lcg48Case {
  const char *name;
  std::vector<KnownBlock> table;
  uint64_t first; // index
  size_t count;
};

TEST_P(KernelOnTarget, FindsTheSeedsOfLcg48IndicesInIndexOrder) {
  const uint64_t seed = seedsift::lcg48Seed(plantedIndex);
  const Lcg48Case cases[] = {
      {"13 planted rows", plantedTable(13, seed), plantedIndex - 3000, 6001},
      {"1 planted row, many matches", plantedTable(1, seed), plantedIndex - 500,
       1001},
      {"3 planted rows, mid-vector", plantedTable(3, seed), plantedIndex - 1003,
       2009},
      {"from index 0", plantedTable(1, seed), 0, 77},
      {"to the last index", plantedTable(2, seed),
       seedsift::kLcg48LastIndex - 200, 201},
  };
  for (const Lcg48Case &c : cases) {
    EXPECT_EQ(kernelMatches(sieveRows(c.table), c.first, c.count, true),
              scalarLcg48Matches(c.table, c.first, c.count))
        << c.name;
  }
  const std::vector<uint64_t> found = kernelMatches(
      sieveRows(plantedTable(40, seed)), plantedIndex - 9, 19, true);
  EXPECT_EQ(found, std::vector<uint64_t>{seed});
}

// The seeds of `list` that the scalar predicate accepts, in list order.
std::vector<uint64_t> scalarListMatches(const std::vector<KnownBlock> &table,
                                        const std::vector<uint64_t> &list) {
  std::vector<uint64_t> matches;
  std::copy_if(list.begin(), list.end(), std::back_inserter(matches),
               [&](uint64_t seed) { return satisfiesTable(seed, table); });
  return matches;
}

// The seeds first, first + 1, ..., `count` of them, in an order of their own.
std::vector<uint64_t> listOf(uint64_t first, size_t count, bool shuffled) {
  std::vector<uint64_t> list(count);
  for (size_t i = 0; i < count; ++i) {
    list[i] = first + i;
  }
  if (shuffled) {
    std::shuffle(list.begin(), list.end(), std::mt19937_64(count));
  }
  return list;
}

TEST_P(KernelOnTarget, FindsTheListedSeedsTheScalarPredicateAcceptsInOrder) {
  struct ListCase {
    std::string name;
    std::vector<KnownBlock> table;
    std::vector<uint64_t> list;
  };
  std::vector<ListCase> cases = {
      {"shuffled, many matches", plantedTable(1),
       listOf(planted - 1500, 3001, true)},
      {"13 planted rows, shuffled", plantedTable(13),
       listOf(planted - 3000, 6001, true)},
      {"3 planted rows, descending", plantedTable(3),
       [] {
         std::vector<uint64_t> list = listOf(planted - 2000, 4001, false);
         std::reverse(list.begin(), list.end());
         return list;
       }()},
      {"far apart and repeated",
       plantedTable(1),
       {planted, 0, UINT64_MAX, planted, uint64_t{1} << 63, 5, planted, 7, 9}},
      {"every seed matches",
       {{{0, -64, 0}, 1}, {{9, -50, 9}, 0}},
       listOf(UINT64_MAX - 20, 45, true)},
      {"no rows", {}, listOf(77, 19, true)},
      {"no seed can match", {{{5, -59, 5}, 1}}, listOf(0, 100, true)},
  };
  // Every length around a vector or two, so that the seeds short of a vector
  // at the end are judged, and none past them.
  for (size_t count = 0; count <= 33; ++count) {
    cases.push_back({std::to_string(count) + " seeds", plantedTable(1),
                     listOf(planted - 16, count, true)});
  }
  for (const ListCase &c : cases) {
    const std::vector<seedsift::SieveRow> rows =
        seedsift::orderRows(sieveRows(c.table));
    std::vector<uint64_t> found(c.list.size());
    found.resize(seedsift::findMatchesList(c.list.data(), c.list.size(), rows,
                                           found.data()));
    EXPECT_EQ(found, scalarListMatches(c.table, c.list)) << c.name;
  }
}

// `table` with the blocks at `rows` given the other answer, as a person
// misreading them would write it.
std::vector<KnownBlock> misread(std::vector<KnownBlock> table,
                                std::initializer_list<size_t> rows) {
  for (size_t row : rows) {
    table[row].expected = 1 - table[row].expected;
  }
  return table;
}

// `table` with blocks no seed gives their written answer: bedrock above the
// band, none below it.
std::vector<KnownBlock> withImpossible(std::vector<KnownBlock> table,
                                       int count) {
  for (int i = 0; i < count; ++i) {
    table.insert(table.begin() + i,
                 KnownBlock{{7 * i, i % 2 == 0 ? -64 : -59, 3}, i % 2});
  }
  return table;
}

struct MismatchCase {
  std::string name;
  std::vector<KnownBlock> table;
  size_t mismatches;
  uint64_t first; // seed, or lcg48 index
  size_t count;
  bool lcg48 = false;
  bool plantedFound = false; // the planted seed is among the matches
};

const std::vector<MismatchCase> &mismatchCases() {
  const uint64_t lcgSeed = seedsift::lcg48Seed(plantedIndex);
  const std::vector<KnownBlock> patch = floorPatch(planted, 40, -25, 16, 30);
  static const std::vector<MismatchCase> cases = {
      {"13 rows, none flipped, K 1", plantedTable(13), 1, planted - 3000, 6001,
       false, true},
      {"13 rows, 1 flipped, K 1", misread(plantedTable(13), {4}), 1,
       planted - 3000, 6001, false, true},
      {"13 rows, 2 flipped, K 1", misread(plantedTable(13), {0, 9}), 1,
       planted - 3000, 6001},
      {"13 rows, 2 flipped, K 2", misread(plantedTable(13), {0, 9}), 2,
       planted - 3000, 6001, false, true},
      {"13 rows, head flipped, K 2", misread(plantedTable(13), {0, 1}), 2,
       planted - 3000, 6001, false, true},
      {"13 rows, 3 flipped, K 2", misread(plantedTable(13), {1, 5, 12}), 2,
       planted - 3000, 6001},
      {"patch of 30, 1 flipped, K 1, windows", misread(patch, {2}), 1,
       planted - 9000, 20011, false, true},
      {"patch of 30, 2 flipped, K 2, windows", misread(patch, {0, 29}), 2,
       planted - 9000, 20011, false, true},
      {"3 rows, many within 1", plantedTable(3), 1, planted - 1500, 3001, false,
       true},
      {"4 rows, many within 2", plantedTable(4), 2, planted - 1500, 3001, false,
       true},
      {"8 rows, many within 3", plantedTable(8), 3, planted - 1500, 3001, false,
       true},
      {"crosses zero, K 1", plantedTable(5), 1, UINT64_MAX - 99, 300},
      {"1 impossible row, K 1", withImpossible(plantedTable(13), 1), 1,
       planted - 3000, 6001, false, true},
      {"1 impossible row and 1 flipped, K 2",
       withImpossible(misread(plantedTable(13), {7}), 1), 2, planted - 3000,
       6001, false, true},
      {"1 impossible row and 1 flipped, K 1",
       withImpossible(misread(plantedTable(13), {7}), 1), 1, planted - 3000,
       6001},
      {"2 impossible rows, K 1", withImpossible(plantedTable(13), 2), 1,
       planted - 300, 601},
      {"2 impossible rows, K 2", withImpossible(plantedTable(13), 2), 2,
       planted - 300, 601, false, true},
      {"as many mismatches as telling rows", withImpossible(plantedTable(2), 1),
       3, planted - 50, 101, false, true},
      {"lcg48, 13 rows, 1 flipped, K 1",
       misread(plantedTable(13, lcgSeed), {3}), 1, plantedIndex - 3000, 6001,
       true, true},
      {"lcg48, 13 rows, 2 flipped, K 1",
       misread(plantedTable(13, lcgSeed), {3, 8}), 1, plantedIndex - 3000, 6001,
       true},
      {"lcg48, 13 rows, 2 flipped, K 2",
       misread(plantedTable(13, lcgSeed), {3, 8}), 2, plantedIndex - 3000, 6001,
       true, true},
      {"lcg48, 1 impossible row, K 1",
       withImpossible(plantedTable(5, lcgSeed), 1), 1, plantedIndex - 1003,
       2009, true, true},
  };
  return cases;
}

// With disagreements allowed, the kernel finds exactly the seeds under which
// the scalar predicate counts that many or fewer, in any order of the rows;
// K = 0 is the exact search.
TEST_P(KernelOnTarget, FindsTheSeedsWithinKDisagreements) {
  for (const MismatchCase &c : mismatchCases()) {
    const std::vector<uint64_t> expected =
        scalarWithin(c.table, c.first, c.count, c.mismatches, c.lcg48);
    const uint64_t seed = c.lcg48 ? seedsift::lcg48Seed(plantedIndex) : planted;
    EXPECT_EQ(std::find(expected.begin(), expected.end(), seed) !=
                  expected.end(),
              c.plantedFound)
        << c.name;
    const std::vector<seedsift::SieveRow> rows = sieveRows(c.table);
    EXPECT_EQ(kernelMatches(rows, c.first, c.count, c.lcg48, c.mismatches),
              expected)
        << c.name;
    // In the order the program searches them, and in the exact search's.
    for (size_t orderedFor : {c.mismatches, size_t{0}}) {
      EXPECT_EQ(kernelMatches(seedsift::orderRows(rows, orderedFor), c.first,
                              c.count, c.lcg48, c.mismatches),
                expected)
          << c.name << ", rows ordered for K " << orderedFor;
    }
    EXPECT_EQ(kernelMatches(rows, c.first, c.count, c.lcg48, 0),
              scalarWithin(c.table, c.first, c.count, 0, c.lcg48))
        << c.name << ", K 0";
    // The same seeds given as a list, backwards: the matches in its order.
    if (!c.lcg48) {
      std::vector<uint64_t> list = listOf(c.first, c.count, false);
      std::reverse(list.begin(), list.end());
      std::vector<uint64_t> found(list.size());
      found.resize(seedsift::findMatchesList(
          list.data(), list.size(), seedsift::orderRows(rows, c.mismatches),
          found.data(), c.mismatches));
      EXPECT_EQ(found,
                std::vector<uint64_t>(expected.rbegin(), expected.rend()))
          << c.name << ", as a list";
    }
  }
}

// Five blocks of the planted floor whose first three (the head, as the rows
// stand) expect no bedrock where bit i of `flipped` is set for block i, and
// bedrock elsewhere; the last two are bedrock and not.
std::vector<KnownBlock> headFlipped(unsigned flipped) {
  const RandomState factory = floorFactory(planted);
  std::vector<KnownBlock> table;
  for (int32_t i = 0; table.size() < 5; ++i) {
    const Position pos{-300 + 70001 * i, -63 + i % 4, 500 - 100003 * i};
    const int32_t expected = isBedrock(pos, factory);
    const bool wanted =
        table.size() < 3
            ? expected == (((flipped >> table.size()) & 1) == 0 ? 1 : 0)
            : expected == static_cast<int32_t>(table.size() % 2);
    if (wanted) {
      table.push_back(KnownBlock{pos, expected});
    }
  }
  return table;
}

// The kernel compiles the head apart for each pattern of rows that expect no
// bedrock: each pattern, exact and with one disagreement allowed.
TEST_P(KernelOnTarget, JudgesEveryPatternOfRowsExpectingNoBedrockInTheHead) {
  const uint64_t first = planted - 4500;
  const size_t count = 9001;
  for (unsigned flipped = 0; flipped < 8; ++flipped) {
    const std::vector<KnownBlock> table = headFlipped(flipped);
    for (size_t mismatches : {0, 1}) {
      EXPECT_EQ(
          kernelMatches(sieveRows(table), first, count, false, mismatches),
          scalarWithin(table, first, count, mismatches, false))
          << "flip pattern " << flipped << ", K " << mismatches;
    }
  }
}

// A row whose hash is the seed's s0 keys the factory to s0 = 0, so the seed
// draws exactly rotl64(s1, 17) >> 40 there; thresholds next to that draw
// check the comparison at its edge.
TEST_P(KernelOnTarget, CountsADrawBelowTheThresholdAsBedrockAndNoOther) {
  const RandomState factory = floorFactory(planted);
  RandomState keyed{.s1 = factory.s1, .s0 = 0};
  const auto draw = static_cast<uint32_t>(next(&keyed, 24));
  const struct {
    const char *name;
    uint32_t threshold;
    int32_t expected;
    size_t found;
  } cases[] = {
      {"draw just below, bedrock expected", draw + 1, 1, 1},
      {"draw just below, no bedrock expected", draw + 1, 0, 0},
      {"draw at the threshold, bedrock expected", draw, 1, 0},
      {"draw at the threshold, no bedrock expected", draw, 0, 1},
  };
  uint64_t match;
  for (const auto &c : cases) {
    const seedsift::SieveRow row =
        seedsift::sieveRow(factory.s0, c.threshold, c.expected);
    EXPECT_EQ(seedsift::findMatches(planted, 1, {&row, 1}, &match), c.found)
        << c.name;
  }
}

TEST_P(KernelOnTarget, FindsThePlantedSeed) {
  for (int rows : {1, 13, 100}) {
    const std::vector<uint64_t> found =
        kernelMatches(plantedTable(rows), planted - 9, 19);
    EXPECT_NE(std::find(found.begin(), found.end(), planted), found.end())
        << rows << " rows";
  }
}

TEST(OrderRows, KeepsEveryRowOnceAndPutsFirstTheRowsThatRejectTogether) {
  // Rows 0 and 1 are one block twice; row 2 a block far from it.
  std::vector<KnownBlock> table = plantedTable(2);
  table.insert(table.begin() + 1, table.front());
  const std::vector<seedsift::SieveRow> rows = sieveRows(table);
  // Ordered for the exact search and for 1 and 2 disagreements allowed.
  for (size_t mismatches : {0, 1, 2}) {
    const std::vector<seedsift::SieveRow> ordered =
        seedsift::orderRows(rows, mismatches);
    ASSERT_EQ(ordered.size(), rows.size());
    std::vector<uint64_t> hashes;
    std::vector<uint64_t> orderedHashes;
    for (size_t i = 0; i < rows.size(); ++i) {
      hashes.push_back(rows[i].hash);
      orderedHashes.push_back(ordered[i].hash);
    }
    EXPECT_TRUE(std::is_permutation(hashes.begin(), hashes.end(),
                                    orderedHashes.begin()))
        << "K " << mismatches;
    // The block repeated rejects nothing more the second time in the exact
    // search (with disagreements allowed, it counts twice).
    EXPECT_TRUE(mismatches != 0 || ordered[0].hash != ordered[1].hash);
  }
}

// Reference values of the lcg48 space, and each seed's index found again.
TEST(Lcg48Space, GivesTheSeedOfEachIndex) {
  const struct {
    const char *name;
    uint64_t index;
    int64_t seed;
  } cases[] = {
      {"index 0", 0, 4232237},
      {"index 1", 1, 1652478925949069},
      {"index 123456789", 123456789, 7818778588228672183},
      {"the last index, a negative seed", seedsift::kLcg48LastIndex,
       -1652483212451891},
  };
  for (const auto &c : cases) {
    const uint64_t seed = seedsift::lcg48Seed(c.index);
    EXPECT_EQ(static_cast<int64_t>(seed), c.seed) << c.name;
    const std::vector<uint64_t> indices = seedsift::lcg48Indices(seed);
    EXPECT_NE(std::find(indices.begin(), indices.end(), c.index), indices.end())
        << c.name;
  }
  // Seed 1 is not in the space: no state that draws 0 draws 1 next.
  EXPECT_TRUE(seedsift::lcg48Indices(1).empty());
}

TEST(Targets, IncludeAFallbackWithoutSimd) {
  bool fallback = false;
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
    fallback = fallback || target == HWY_SCALAR || target == HWY_EMU128;
  }
  EXPECT_TRUE(fallback);
}

// --- The runner
// ----------------------------------------------------------------

// Chunks worked out in any order on any number of threads are taken in
// order, each once, never more than the slots ahead of the one taken; a take
// that says stop ends the run there.
TEST(Runner, TakesChunksInOrderAndStopsWhereATakeSaysSo) {
  const struct {
    const char *name;
    unsigned threads;
    bool watched;
    uint64_t chunks;
    uint64_t stopAt; // the chunk whose take says stop; chunks: none
  } cases[] = {
      {"one thread", 1, false, 50, 50},
      {"one thread, watched", 1, true, 50, 50},
      {"two threads", 2, false, 200, 200},
      {"more threads than chunks", 8, true, 3, 3},
      {"stopped on one thread", 1, false, 50, 7},
      {"stopped on four threads", 4, true, 200, 7},
      {"no chunks", 3, true, 0, 0},
  };
  for (const auto &c : cases) {
    const std::size_t slots = runSlots(c.threads);
    std::vector<uint64_t> held(slots, UINT64_MAX);
    std::vector<uint64_t> taken;
    std::atomic<uint64_t> worked{0};
    std::atomic<uint64_t> workedAhead{0};
    std::atomic<uint64_t> takenCount{0};
    std::mutex mutex;
    bool waitedInOrder = true;
    uint64_t lastWaited = 0;
    const uint64_t count = runChunks(
        {.chunks = c.chunks,
         .threads = c.threads,
         .work =
             [&](uint64_t chunk, std::size_t slot) {
               ++worked;
               if (chunk >= takenCount + slots) {
                 ++workedAhead;
               }
               // Uneven work, so that chunks finish out of order.
               std::this_thread::sleep_for(
                   std::chrono::microseconds(chunk % 3 == 0 ? 300 : 0));
               held[slot] = chunk;
             },
         .take =
             [&](uint64_t chunk, std::size_t slot) {
               EXPECT_EQ(held[slot], chunk) << c.name;
               taken.push_back(chunk);
               ++takenCount;
               return chunk + 1 != c.stopAt;
             },
         .waiting = c.watched
                        ? std::function<void(uint64_t)>([&](uint64_t done) {
                            const std::lock_guard lock(mutex);
                            waitedInOrder = waitedInOrder && done >= lastWaited;
                            lastWaited = done;
                          })
                        : nullptr});
    const uint64_t expected = std::min(c.chunks, c.stopAt);
    EXPECT_EQ(count, expected) << c.name;
    ASSERT_EQ(taken.size(), expected) << c.name;
    for (uint64_t i = 0; i < expected; ++i) {
      EXPECT_EQ(taken[i], i) << c.name;
    }
    EXPECT_LE(worked.load(), expected + c.threads * slots) << c.name;
    EXPECT_EQ(workedAhead.load(), 0u) << c.name;
    EXPECT_TRUE(waitedInOrder) << c.name;
    if (c.watched && expected != 0) {
      EXPECT_EQ(lastWaited, expected) << c.name;
    }
  }
}

// A range's chunks cover it exactly, wrapping past 2^64 - 1.
TEST(Runner, SeedChunksCoverTheRangeAndWrap) {
  const SeedChunks wrapping{UINT64_MAX - 4, 10, 4};
  EXPECT_EQ(wrapping.count(), 3u);
  EXPECT_EQ(wrapping.start(1), UINT64_MAX - 4 + 4);
  EXPECT_EQ(wrapping.start(2), 3u);
  EXPECT_EQ(wrapping.length(2), 2u);
  EXPECT_EQ(wrapping.before(3), uint128{10});
  const SeedChunks whole{0, uint128{1} << 64, std::size_t{1} << 20};
  EXPECT_EQ(whole.count(), uint64_t{1} << 44);
  EXPECT_EQ(whole.length(whole.count() - 1), std::size_t{1} << 20);
}

// --- The built program beside seedsift ---------------------------------------

const std::string simdProgram = SEEDSIFT_SEARCH_PROGRAM;
const std::string scalarProgram = SEEDSIFT_PROGRAM;

struct Redirection {
  const char *name;
  std::string before; // prepended to the command
  std::string after;  // appended to it
};

const Redirection redirections[] = {
    {"to a pipe", "", " </dev/null"},
    {"with input", "printf '5\\n7\\n' | ", ""},
    {"to a full disk", "", " </dev/null >/dev/full"},
    {"with standard output closed", "", " </dev/null >&-"},
};

TEST(Program, PrintsAndExitsAsSeedsiftDoes) {
  for (const Redirection &r : redirections) {
    const Outcome simd = run(r.before + "'" + simdProgram + "'" + r.after);
    const Outcome scalar = run(r.before + "'" + scalarProgram + "'" + r.after);
    EXPECT_EQ(simd.status, scalar.status) << r.name;
    EXPECT_EQ(simd.out, scalar.out) << r.name;
    EXPECT_EQ(simd.err, scalar.err) << r.name;
  }
}

} // namespace
