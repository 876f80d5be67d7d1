// Tests of seedsift-floor --advise: the plan's choice on hand-made floors,
// the candidates' floors as the predicate has them, and, end to end, that the
// advised blocks read off one candidate's floor leave the candidates the plan
// foretold when the search tests the list against them.

#include "tests/support/hand_floors.hpp"
#include "tests/support/picture.hpp"
#include "tests/support/printed.hpp"
#include "tests/support/run.hpp"
#include "tests/support/under_test.hpp"

#include "lib/floor-map/candidate_floors.hpp"
#include "lib/floor-map/floor_picture.hpp"
#include "lib/floor-map/seed_floor.hpp"
#include "lib/reader/known_blocks.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace seedsift;

namespace {

// Paths set by the build; each test quotes them with shellWord before running them.
const std::string floorProgram = SEEDSIFT_FLOOR_PROGRAM;
const std::string searchProgram = SEEDSIFT_SEARCH_PROGRAM;

// A hand-made floor for planReadings and the plan expected from it.
struct PlanCase {
  const char *name;
  // One string per block and one character per candidate; the 70-candidate test below shows '1'
  // counted as bedrock.
  std::vector<std::string> rows;
  // One entry per block. Among equally good splits, the smaller distance wins, then the lower
  // index.
  std::vector<uint64_t> distance;
  // The most reads the plan may hold.
  size_t most;
  std::vector<size_t> chosen;
  // For each step, the expected size of a candidate's class after that read: the sum of the
  // squared class sizes over the number of candidates.
  std::vector<double> expected;
  // Groups of candidate indices that agree on every block, not just on the chosen ones.
  std::vector<std::vector<size_t>> alike;
};

const PlanCase planCases[] = {
    {"the even split first, then the one that cuts both halves",
     {"1000", "1100", "0000", "1010"},
     {0, 0, 0, 0},
     10,
     {1, 3},
     {2.0, 1.0},
     {}},
    {"an even split beats a nearer uneven one",
     {"100000", "111000"},
     {0, 9},
     1,
     {1},
     {3.0},
     {{1, 2}, {3, 4, 5}}},
    {"equal splits go to the nearer block",
     {"1100", "0011", "1010"},
     {5, 2, 7},
     1,
     {1},
     {2.0},
     {}},
    {"two candidates: where they differ, nearest first",
     {"11", "10", "00", "01"},
     {0, 8, 0, 3},
     10,
     {3, 1},
     {1.0, 1.0},
     {}},
    {"candidates alike everywhere end the plan and are grouped",
     {"1110", "0110", "1111"},
     {0, 0, 0},
     10,
     {1, 0},
     {2.0, 1.5},
     {{1, 2}}},
    {"the plan stops at its length",
     {"10000000", "11110000", "11001100", "10101010"},
     {0, 0, 0, 0},
     2,
     {1, 2},
     {4.0, 2.0},
     {}},
};

// Compares the whole plan with each case: the chosen blocks, the exact expected values and the
// groups.
TEST(ReadingPlan, ChoosesTheBlockThatLeavesFewestExpected) {
  for (const PlanCase &c : planCases) {
    const ReadingPlan plan =
        planReadings(handFloors(c.rows), c.distance, c.most, 2);
    std::vector<size_t> chosen;
    std::vector<double> expected;
    for (const PlanStep &step : plan.steps) {
      chosen.push_back(step.block);
      expected.push_back(step.expected);
    }
    EXPECT_EQ(chosen, c.chosen) << c.name;
    EXPECT_EQ(expected, c.expected) << c.name;
    EXPECT_EQ(plan.alike, c.alike) << c.name;
  }
}

// With 64 candidates to a word, 70 candidates leave 6 in the second word. The check at bits[1] >>
// 6 ensures the unused bits are zero, so they are not counted.
TEST(ReadingPlan, CountsAndBitsPastTheLastCandidate) {
  // 70 candidates: the second word holds 6, and its other bits are 0.
  std::string half(70, '0');
  for (size_t i = 0; i < 70; i += 2) {
    half[i] = '1';
  }
  const CandidateFloors floors = handFloors({half, std::string(70, '1')});
  EXPECT_EQ(floors.bits[1] >> 6, 0u);
  // Only block 0 splits, 35/35, giving (35²+35²)/70 = 35. Even and odd candidates then form two
  // groups of 35.
  const ReadingPlan plan = planReadings(floors, {0, 0}, 10, 1);
  ASSERT_EQ(plan.steps.size(), 1u);
  EXPECT_EQ(plan.steps[0].bedrock, 35u);
  EXPECT_EQ(plan.steps[0].other, 35u);
  EXPECT_EQ(plan.steps[0].expected, 35.0);
  ASSERT_EQ(plan.alike.size(), 2u);
  EXPECT_EQ(plan.alike[0].size(), 35u);
}

// The greedy plan done plainly: each candidate's answers to the blocks
// chosen so far as a key, the classes counted in a map.
ReadingPlan plainPlan(const CandidateFloors &floors,
                      const std::vector<uint64_t> &distance, size_t most) {
  ReadingPlan plan;
  // Each candidate's answers to the blocks chosen so far, as '1' and '0' characters; equal keys
  // mean one class.
  std::vector<std::string> keys(floors.candidates);
  std::vector<bool> taken(floors.blocks.size(), false);
  // The sum of squared class sizes if block were read next. Dividing it by the number of
  // candidates gives the expected class size.
  const auto squaresWith = [&](size_t block) {
    std::map<std::string, uint64_t> classes;
    for (size_t i = 0; i < floors.candidates; ++i) {
      ++classes[keys[i] + (floors.bedrock(block, i) ? '1' : '0')];
    }
    uint64_t squares = 0;
    for (const auto &[key, size] : classes) {
      squares += size * size;
    }
    return squares;
  };
  while (plan.steps.size() < most) {
    std::map<std::string, uint64_t> now;
    for (const std::string &key : keys) {
      ++now[key];
    }
    // Every candidate already stands alone.
    if (now.size() == floors.candidates) {
      break;
    }
    // The tuple order makes std::min prefer fewer squares, then a smaller distance, then a lower
    // index. UINT64_MAX marks that no block is left.
    std::tuple<uint64_t, uint64_t, size_t> best{UINT64_MAX, 0, 0};
    for (size_t block = 0; block < floors.blocks.size(); ++block) {
      if (!taken[block]) {
        best = std::min(best,
                        std::tuple{squaresWith(block), distance[block], block});
      }
    }
    uint64_t squaresNow = 0;
    for (const auto &[key, size] : now) {
      squaresNow += size * size;
    }
    const auto [squares, near, block] = best;
    if (squares == squaresNow || squares == UINT64_MAX) {
      break; // no block tells a class apart, or none is left
    }
    taken[block] = true;
    size_t bedrock = 0;
    for (size_t i = 0; i < floors.candidates; ++i) {
      keys[i] += floors.bedrock(block, i) ? '1' : '0';
      bedrock += floors.bedrock(block, i) ? 1 : 0;
    }
    plan.steps.push_back(PlanStep{block, bedrock, floors.candidates - bedrock,
                                  double(squares) / double(floors.candidates)});
  }
  // Groups use each candidate's answers on all blocks. The map collects them by column, groups of
  // one are dropped, and the list is sorted to compare equal regardless of map order.
  std::map<std::string, std::vector<size_t>> alike;
  for (size_t i = 0; i < floors.candidates; ++i) {
    std::string column;
    for (size_t block = 0; block < floors.blocks.size(); ++block) {
      column += floors.bedrock(block, i) ? '1' : '0';
    }
    alike[column].push_back(i);
  }
  for (const auto &[column, group] : alike) {
    if (group.size() > 1) {
      plan.alike.push_back(group);
    }
  }
  std::sort(plan.alike.begin(), plan.alike.end());
  return plan;
}

// Checks planReadings against the plain greedy plan, step by step, for both instruction choices.
// The expected values are compared exactly.
TEST(ReadingPlan, IsThePlainGreedyPlanOnRealFloors) {
  struct Case {
    const char *name;
    size_t seeds;
    int32_t side;
    size_t most;
  } const cases[] = {
      {"a few candidates, one word", 9, 3, 10},
      {"runs across words", 150, 5, 12},
      {"more reads than it takes", 70, 4, 40},
      {"many groups alike across words", 200, 1, 10},
  };
  for (const Case &c : cases) {
    // Unrelated seeds, and two whose floors agree at x, z = 0..31.
    std::vector<uint64_t> seeds = {123456789, 3380396981};
    for (uint64_t i = 0; seeds.size() < c.seeds; ++i) {
      seeds.push_back(i * 0x9E3779B97F4A7C15u + 1);
    }
    std::vector<BlockAt> blocks;
    std::vector<uint64_t> distance;
    // Blocks in y, then z, then x order. The distance x%3 + z%2 has many ties, so the tie-break by
    // index is exercised.
    for (int32_t y = -60; y >= -63; --y) {
      for (int32_t z = 0; z < c.side; ++z) {
        for (int32_t x = 0; x < c.side; ++x) {
          blocks.push_back(BlockAt{x, y, z});
          distance.push_back(uint64_t(x % 3 + z % 2));
        }
      }
    }
    // The test named "many groups alike across words" uses side 1: only 4 blocks, so at most 16
    // distinct columns among 200 candidates.
    const CandidateFloors floors = candidateFloors(seeds, blocks, 2);
    const ReadingPlan plain = plainPlan(floors, distance, c.most);
    for (const Instructions instructions :
         {Instructions::fastest, Instructions::plain}) {
      const ReadingPlan plan =
          planReadings(floors, distance, c.most, 2, instructions);
      ASSERT_EQ(plan.steps.size(), plain.steps.size()) << c.name;
      for (size_t k = 0; k < plan.steps.size(); ++k) {
        EXPECT_EQ(plan.steps[k].block, plain.steps[k].block)
            << c.name << ", read " << k;
        EXPECT_EQ(plan.steps[k].bedrock, plain.steps[k].bedrock) << c.name;
        EXPECT_EQ(plan.steps[k].other, plain.steps[k].other) << c.name;
        EXPECT_EQ(plan.steps[k].expected, plain.steps[k].expected) << c.name;
      }
      EXPECT_EQ(plan.alike, plain.alike) << c.name;
    }
  }
}

// Checks each stored bit against isBedrock for 67 seeds, which span two words, with one and two
// threads. The blocks include the extreme int32_t x and z, and y -64 and -59, outside the rows
// used elsewhere.
TEST(CandidateFloors, AreTheSeedsOwnFloors) {
  std::vector<uint64_t> seeds;
  for (uint64_t seed = 0; seed < 67; ++seed) {
    seeds.push_back(seed * 0x9E3779B97F4A7C15u);
  }
  const std::vector<BlockAt> blocks = {{0, -60, 0},
                                       {-7, -63, 12},
                                       {2147483647, -61, -2147483648},
                                       {5, -64, 5},
                                       {5, -59, 5}};
  for (const auto &[threads, instructions] :
       {std::pair{1u, Instructions::fastest},
        std::pair{2u, Instructions::fastest},
        std::pair{2u, Instructions::plain}}) {
    const CandidateFloors floors =
        candidateFloors(seeds, blocks, threads, instructions);
    for (size_t block = 0; block < blocks.size(); ++block) {
      const BlockAt at = blocks[block];
      for (size_t i = 0; i < seeds.size(); ++i) {
        ASSERT_EQ(floors.bedrock(block, i),
                  isBedrock({at.x, at.y, at.z}, floorFactory(seeds[i])) != 0)
            << "block " << block << ", seed " << seeds[i] << ", threads "
            << threads;
      }
    }
  }
}

// One block line of the advice: the block, its bedrock and other counts, and the expected class
// size after reading it.
struct Advised {
  BlockAt at;
  size_t bedrock;
  size_t other;
  double expected;
};

// The plan's block lines.
std::vector<Advised> planOf(const std::string &text) {
  // Skips empty lines and lines beginning with '#', and reads the remaining lines as "x y z
  // bedrock other expected".
  std::vector<Advised> plan;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') {
      std::istringstream fields(line);
      Advised a{};
      fields >> a.at.x >> a.at.y >> a.at.z >> a.bedrock >> a.other >>
          a.expected;
      plan.push_back(a);
    }
  }
  return plan;
}

// Whether seeds a and b agree on the first count advised blocks.
bool sameAt(const std::vector<Advised> &plan, size_t count, uint64_t a,
            uint64_t b) {
  for (size_t k = 0; k < count; ++k) {
    const Position pos{plan[k].at.x, plan[k].at.y, plan[k].at.z};
    if (isBedrock(pos, floorFactory(a)) != isBedrock(pos, floorFactory(b))) {
      return false;
    }
  }
  return true;
}

// Builds a 6-block table from the floor of 123456789 and searches seeds 0..30000 with it. The
// advice is then checked against the candidates' own floors, and a fill-in table is used end to
// end.
TEST(Advice, ReadingTheAdvisedBlocksCutsTheCandidatesAsPlanned) {
  const TempDir dir;
  // A short table off the floor of 123456789, and the candidates a search of
  // a small range leaves.
  const Outcome table = run(shellWord(floorProgram) +
                            " --seed 123456789 --x 0..2 --z 0..1 --y -60");
  ASSERT_EQ(table.status, 0) << table.err;
  const std::string tablePath = writeFile(dir, "table.txt", table.out);
  const Outcome found = run(shellWord(searchProgram) + " --blocks " +
                            shellWord(tablePath) + " --first 0 --last 30000");
  ASSERT_EQ(found.status, 0) << found.err;
  const std::vector<uint64_t> seeds = seedsOf(found.out);
  // More than 64 candidates, so the candidate bits span at least two words.
  ASSERT_GT(seeds.size(), 64u);
  const std::string list = writeFile(dir, "candidates.txt", found.out);
  const std::string fillIn = dir.path + "/next.txt";
  const Outcome advised =
      run(shellWord(floorProgram) + " --advise --seeds " + shellWord(list) +
          " --blocks " + shellWord(tablePath) +
          " --x -3..4 --z -3..4 --top 6 --fill-in " + shellWord(fillIn));
  ASSERT_EQ(advised.status, 0) << advised.err;
  EXPECT_EQ(advised.err, "");
  const std::vector<Advised> plan = planOf(advised.out);
  ASSERT_EQ(plan.size(), 6u) << advised.out;
  // Each line's counts and expectation, from the candidates' own floors.
  for (size_t k = 0; k < plan.size(); ++k) {
    const Position pos{plan[k].at.x, plan[k].at.y, plan[k].at.z};
    // The table's own blocks are already known, so advising one would add nothing.
    EXPECT_FALSE(pos.x >= 0 && pos.x <= 2 && pos.z >= 0 && pos.z <= 1 &&
                 pos.y == -60)
        << "a block of the table is advised";
    size_t bedrock = 0;
    double left = 0;
    for (const uint64_t a : seeds) {
      bedrock += static_cast<size_t>(isBedrock(pos, floorFactory(a)));
      for (const uint64_t b : seeds) {
        // Counting ordered pairs (a, b) that agree on the first k+1 blocks gives the sum of
        // squared class sizes. Dividing by the number of candidates gives the expected class size.
        // The 0.005 tolerance allows for the printed value being rounded.
        left += sameAt(plan, k + 1, a, b) ? 1 : 0;
      }
    }
    EXPECT_EQ(plan[k].bedrock, bedrock) << "line " << k;
    EXPECT_EQ(plan[k].other, seeds.size() - bedrock) << "line " << k;
    EXPECT_NEAR(plan[k].expected, left / double(seeds.size()), 0.005)
        << "line " << k;
  }
  // The table to fill in is refused as it is, at its first unfilled line.
  const std::string blank = readFile(fillIn);
  const Outcome unfilled =
      run(shellWord(searchProgram) + " --blocks " + shellWord(fillIn) +
          " --seeds " + shellWord(list));
  EXPECT_EQ(unfilled.status, 2);
  size_t line = 1;
  // The error's line number is one plus the number of newlines before the first " ?" line.
  for (size_t at = 0; at < blank.find(" ?\n"); ++at) {
    line += blank[at] == '\n' ? 1 : 0;
  }
  const BlockAt first = plan[0].at;
  EXPECT_EQ(unfilled.err, fillIn + ":" + std::to_string(line) +
                              ": error: " + std::to_string(first.x) + " " +
                              std::to_string(first.y) + " " +
                              std::to_string(first.z) +
                              " is not filled in: read the block in your "
                              "world and write 1 (bedrock) or 0 (not "
                              "bedrock) in place of '?'\n");
  // Filled in from one candidate's floor as seedsift-floor prints it, it
  // leaves exactly the candidates alike with it on the advised blocks.
  for (const uint64_t truth : {seeds[seeds.size() / 2], seeds.back()}) {
    // The truth is taken from two candidates, the middle one and the last, to fill in each '?'
    // from its floor as seedsift-floor prints it.
    const World world = trueFloor(floorProgram, truth, "--x -3..4 --z -3..4");
    std::string filled;
    std::istringstream lines(blank);
    for (std::string text; std::getline(lines, text);) {
      if (text.ends_with(" ?")) {
        std::istringstream fields(text);
        int32_t x, y, z;
        fields >> x >> y >> z;
        text.back() = world.at({x, y, z}) != 0 ? '1' : '0';
      }
      filled += text + "\n";
    }
    const std::string filledPath = writeFile(dir, "filled.txt", filled);
    const Outcome left =
        run(shellWord(searchProgram) + " --blocks " + shellWord(filledPath) +
            " --seeds " + shellWord(list));
    ASSERT_EQ(left.status, 0) << left.err;
    std::vector<uint64_t> alike;
    for (const uint64_t seed : seeds) {
      // The search should leave exactly the candidates that agree with the truth on every advised
      // block, in the list's order.
      if (sameAt(plan, plan.size(), truth, seed)) {
        alike.push_back(seed);
      }
    }
    EXPECT_EQ(seedsOf(left.out), alike) << "the floor of " << truth;
  }
}

TEST(Advice, GroupsCandidatesAnAreaCannotTellApart) {
  const TempDir dir;
  // Two seeds whose floors agree on the 32 x 32 patch at x, z = 0..31, and
  // one that does not.
  const std::string list =
      writeFile(dir, "candidates.txt", "3380396981\n7\n123456789\n");
  // With 7 apart from the twins, the only useful read splits the candidates 1/2, so one step with
  // (1 + 4)/3 is expected.
  const Outcome advised = run(shellWord(floorProgram) + " --advise --seeds " +
                              shellWord(list) + " --x 0..31 --z 0..31");
  ASSERT_EQ(advised.status, 0) << advised.err;
  const std::vector<Advised> plan = planOf(advised.out);
  ASSERT_EQ(plan.size(), 1u) << advised.out;
  EXPECT_NEAR(plan[0].expected, (1.0 + 4.0) / 3.0, 0.005);
  // The twins are named in the list's order, with 7 between them left out.
  EXPECT_NE(advised.out.find("so it cannot tell them apart; a larger or "
                             "different area may:\n# 3380396981 "
                             "123456789\n"),
            std::string::npos)
      << advised.out;
  // The first seed is what the others differ from in every block they
  // differ; the area's most common floor is the twins'.
  EXPECT_NE(advised.out.find("most common floor in 0 to "), std::string::npos)
      << advised.out;
}

TEST(Advice, NamesNearTwinsAndEveryBlockWhereTwoDiffer) {
  const TempDir dir;
  const uint64_t a = 123456789;
  const uint64_t b = 3380396981;
  const std::string list = writeFile(
      dir, "twins.txt", std::to_string(b) + "\n" + std::to_string(a) + "\n");
  const Outcome advised = run(shellWord(floorProgram) + " --advise --seeds " +
                              shellWord(list) + " --x -40..40 --z -30..40");
  ASSERT_EQ(advised.status, 0) << advised.err;
  // Where they differ, nearest the middle of the area (x 0, z 5, y -61.5)
  // first, then in the area's order.
  std::vector<std::tuple<uint64_t, int32_t, int32_t, int32_t>> apart;
  size_t order = 0;
  for (int32_t y = -60; y >= -63; --y) {
    for (int32_t z = -30; z <= 40; ++z) {
      for (int32_t x = -40; x <= 40; ++x, ++order) {
        if (isBedrock({x, y, z}, floorFactory(a)) !=
            isBedrock({x, y, z}, floorFactory(b))) {
          // Offsets from the middle (0, 5, -61.5) are doubled so the half in y becomes whole. For
          // example, block (0, -61, 5) gives dy = 1 and a key of 1, four times the true squared
          // distance.
          const int64_t dx = 2 * x, dz = 2 * z - 10, dy = 2 * y + 123;
          apart.emplace_back(uint64_t(dx * dx + dy * dy + dz * dz), y, z, x);
        }
      }
    }
  }
  // The stable sort keeps the area's own y, z, x order among equal distances.
  std::stable_sort(apart.begin(), apart.end(),
                   [](const auto &l, const auto &r) {
                     return std::get<0>(l) < std::get<0>(r);
                   });
  ASSERT_GE(apart.size(), 1u);
  const std::vector<Advised> plan = planOf(advised.out);
  // With only two candidates, each read splits them 1/1, so every line is expected to show 1 and 1
  // and an expected size of 1.0.
  ASSERT_EQ(plan.size(), std::min<size_t>(apart.size(), 10)) << advised.out;
  for (size_t k = 0; k < plan.size(); ++k) {
    const auto [distance, y, z, x] = apart[k];
    EXPECT_EQ(std::tuple(plan[k].at.x, plan[k].at.y, plan[k].at.z),
              std::tuple(x, y, z))
        << "read " << k;
    EXPECT_EQ(plan[k].bedrock, 1u);
    EXPECT_EQ(plan[k].other, 1u);
    EXPECT_EQ(plan[k].expected, 1.0);
  }
  // The area has 81 x 71 x 4 = 23004 blocks.
  EXPECT_NE(advised.out.find("# The candidates do not all agree at " +
                             std::to_string(apart.size()) + " of the " +
                             std::to_string(81 * 71 * 4) + " blocks;"),
            std::string::npos)
      << advised.out;
  EXPECT_NE(advised.out.find("# They are near-twins: "), std::string::npos)
      << advised.out;
}

TEST(Advice, PictureNumbersTheAdvisedBlocksOverTheCandidatesFloor) {
  const TempDir dir;
  const std::vector<uint64_t> seeds = {11, 12, 13, 14, 15, 16};
  std::string list;
  for (const uint64_t seed : seeds) {
    list += std::to_string(seed) + "\n";
  }
  const std::string png = dir.path + "/plan.png";
  const Outcome advised =
      run(shellWord(floorProgram) + " --advise --seeds " +
          shellWord(writeFile(dir, "c.txt", list)) +
          " --x 3..12 --z -4..3 --y -61..-60 --top 4 --png " + shellWord(png));
  ASSERT_EQ(advised.status, 0) << advised.err;
  const std::vector<Advised> plan = planOf(advised.out);
  ASSERT_GE(plan.size(), 2u) << advised.out;
  // The layout depends only on the area, so a map of seed 0 with split and advised cleared gives
  // the picture's geometry to check against.
  const FloorArea area{3, 12, -4, 3, -61, -60};
  FloorMap layoutMap = seedFloor(0, area);
  layoutMap.split.assign(layoutMap.bedrock.size(), 0);
  layoutMap.advised.assign(layoutMap.bedrock.size(), 0);
  const PictureLayout layout = pictureLayout(layoutMap);
  cairo_surface_t *image = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(image), layout.width);
  EXPECT_EQ(cairo_image_surface_get_height(image), layout.height);
  // Layer 0 is y -60 and layer 1 is y -61; rows are z from -4 and columns are x from 3.
  for (size_t layer = 0; layer < 2; ++layer) {
    for (size_t row = 0; row < 8; ++row) {
      for (size_t column = 0; column < 10; ++column) {
        const Position pos{int32_t(3 + column), int32_t(-60 - int(layer)),
                           int32_t(-4 + int(row))};
        size_t bedrock = 0;
        for (const uint64_t seed : seeds) {
          bedrock += static_cast<size_t>(isBedrock(pos, floorFactory(seed)));
        }
        const uint64_t n = seeds.size();
        // Integer shade: 255 for an even split (3 of 6 gives 4*3*3/36 = 1) and 0 when all six
        // agree.
        const auto split =
            static_cast<uint8_t>(255 * 4 * bedrock * (n - bedrock) / (n * n));
        // The majority floor; a tie counts as bedrock.
        const uint32_t floor = 2 * bedrock >= n ? kBedrockColour : kOtherColour;
        const std::string where = "block " + std::to_string(pos.x) + " " +
                                  std::to_string(pos.y) + " " +
                                  std::to_string(pos.z);
        EXPECT_EQ(pixelAt(image, cellMiddle(layout, layer, row, column)),
                  splitShade(floor, split))
            << where;
        size_t number = 0;
        for (size_t k = 0; k < plan.size(); ++k) {
          if (plan[k].at.x == pos.x && plan[k].at.y == pos.y &&
              plan[k].at.z == pos.z) {
            // The 1-based position of the block in the plan, or 0 if it is not advised.
            number = k + 1;
          }
        }
        const Frame frame = cellFrame(layout, layer, row, column);
        const Pixel middle = cellMiddle(layout, layer, row, column);
        // Only advised blocks have the advised colour on the frame's left edge at middle height.
        EXPECT_EQ(pixelAt(image, {frame.left, middle.y}) == kAdvisedColour,
                  number != 0)
            << where;
        if (number != 0) {
          // The number stands right of the frame's top.
          bool written = false;
          // Any advised-colour pixel in the 9 x 10 box right of the frame's top counts as the
          // number.
          for (int x = frame.left + frame.side; x < frame.left + frame.side + 9;
               ++x) {
            for (int y = frame.top; y < frame.top + 10; ++y) {
              written = written || pixelAt(image, {x, y}) == kAdvisedColour;
            }
          }
          EXPECT_TRUE(written) << where << ", read " << number;
        }
      }
    }
  }
  cairo_surface_destroy(image);
}

TEST(Advice, UnwrittenPlanTableOrPictureIsStatusOneAndNamed) {
  const TempDir dir;
  const std::string list = " --advise --seeds " +
                           shellWord(writeFile(dir, "c.txt", "1\n2\n3\n")) +
                           " --x 0..3 --z 0..3";
  struct Case {
    const char *name;
    std::string arguments;
    std::string err;
  } const cases[] = {
      {"a full disk", list + " >/dev/full",
       "seedsift-floor: error: cannot write the plan: No space left on "
       "device\n"},
      {"a table nowhere", list + " --fill-in /nonexistent/next.txt",
       "seedsift-floor: error: cannot write the table to fill in "
       "'/nonexistent/next.txt': No such file or directory\n"},
      {"a table on a full disk", list + " --fill-in /dev/full",
       "seedsift-floor: error: cannot write the table to fill in "
       "'/dev/full': No space left on device\n"},
      {"a picture nowhere", list + " --png /nonexistent/plan.png",
       "seedsift-floor: error: cannot write the picture "
       "'/nonexistent/plan.png': No such file or directory\n"},
  };
  for (const Case &c : cases) {
    const Outcome result =
        run(shellWord(floorProgram) + c.arguments + " </dev/null");
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

TEST(Advice, BadUsageAndInputAreOneLineAndStatusTwo) {
  const TempDir dir;
  const std::string two = writeFile(dir, "two.txt", "1\n2\n");
  const std::string one = writeFile(dir, "one.txt", "5\n");
  // A list with no seeds, only a comment line; that case is checked only for status and empty
  // output.
  const std::string none = writeFile(dir, "none.txt", "# none\n");
  // Sixteen blocks of the floor of seed 1, which seeds 1 and 2 do not both
  // have.
  std::string blocks;
  // The blocks come from seed 1's floor. The case below expects neither seed 3 nor seed 2 to agree
  // with it.
  for (int32_t x = 0; x < 4; ++x) {
    for (int32_t z = 0; z < 4; ++z) {
      blocks += std::to_string(x) + " -61 " + std::to_string(z) + " " +
                std::to_string(isBedrock({x, -61, z}, floorFactory(1))) + "\n";
    }
  }
  const std::string table = writeFile(dir, "t.txt", blocks);
  const std::string other = writeFile(dir, "other.txt", "3\n2\n");
  // Usage errors end with this hint; input errors such as a single candidate do not.
  const std::string hint = "; try 'seedsift-floor --help'\n";
  const std::string area = " --x 0..3 --z 0..3";
  struct Case {
    const char *name;
    std::string arguments;
    std::string err;
  } const cases[] = {
      {"an empty list", "--advise --seeds " + shellWord(none) + area, ""},
      {"one candidate", "--advise --seeds " + shellWord(one) + area,
       "seedsift-floor: error: " + one +
           " holds one candidate: nothing to tell apart\n"},
      {"an area too large",
       "--advise --seeds " + shellWord(two) + " --x 0..4095 --z 0..4095",
       "seedsift-floor: error: the area holds more than 16777216 blocks; "
       "draw it in parts" +
           hint},
      {"no plan", "--advise --seeds " + shellWord(two) + area + " --top 0",
       "seedsift-floor: error: --top takes a positive number, not '0'" + hint},
      {"a seed too", "--advise --seed 1 --seeds " + shellWord(two) + area,
       "seedsift-floor: error: --advise and --seed do not go together: the "
       "candidates of --seeds are advised on" +
           hint},
      {"no candidates", "--advise" + area,
       "seedsift-floor: error: --advise needs the candidates: --seeds FILE" +
           hint},
      {"candidates without --advise",
       "--seed 1 --seeds " + shellWord(two) + area,
       "seedsift-floor: error: --seeds goes with --advise or --ask" + hint},
      {"none agrees with the table",
       "--advise --seeds " + shellWord(other) + area + " --blocks " +
           shellWord(table),
       "seedsift-floor: error: no candidate of " + other + " agrees with " +
           table + " (all 2 disagree)\n"},
  };
  // Each case gives status 2 and nothing on standard output; the message is compared only where
  // one is given.
  for (const Case &c : cases) {
    const Outcome result =
        run(shellWord(floorProgram) + " " + c.arguments + " </dev/null");
    EXPECT_EQ(result.status, 2) << c.name << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.name;
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err) << c.name;
    }
  }
}

} // namespace
