// Tests of seedsift-search's options, run as a user runs the program: the table
// and the range given at run time, slices, threads, and what it says about
// bad input. Every search is checked against seedsift.cpp's own predicate or
// against the same search done another way.

#include "tests/support/floor_patch.hpp"
#include "tests/support/run.hpp"

#include "lib/reader/seed_space.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace seedsift;

namespace {

const std::string program = SEEDSIFT_SEARCH_PROGRAM;
const std::string tableCompiler = SEEDSIFT_TABLE_PROGRAM;

Outcome searchRun(const std::string &arguments) {
  return run(shellWord(program) + " " + arguments + " </dev/null");
}

// The seeds from `first` counting up to `last`, past 2^64 - 1 if need be,
// that satisfy every row, as the search prints them.
std::string matchingLines(uint64_t first, uint64_t last,
                          const std::vector<KnownBlock> &rows) {
  std::string lines;
  for (uint64_t seed = first;; ++seed) {
    if (satisfiesTable(seed, rows)) {
      lines += std::to_string(static_cast<int64_t>(seed)) + "\n";
    }
    if (seed == last) {
      return lines;
    }
  }
}

// Two blocks at y = -62 and -61: about a quarter of the seeds pass, so that
// every chunk of the search has matches to keep in order.
const std::vector<KnownBlock> dense = {{{11, -62, -7}, 1},
                                       {{-300, -61, 42}, 0}};

TEST(RuntimeSearch, FindsWhatThePredicateAcceptsOnAnyNumberOfThreads) {
  const TableFile table(tableText(dense));
  struct Case {
    const char *name;
    const char *first;
    const char *last;
    uint64_t firstSeed;
    uint64_t lastSeed;
  } const cases[] = {
      // Several chunks of the search, the last one short.
      {"chunks", "1000", "2500000", 1000, 2500000},
      {"one seed", "77", "77", 77, 77},
      {"signed across zero", "-70000", "70000", uint64_t{0} - 70000, 70000},
      {"top of the range", "18446744073709486000", "18446744073709551615",
       18446744073709486000u, 18446744073709551615u},
  };
  for (const Case &c : cases) {
    const std::string expected = matchingLines(c.firstSeed, c.lastSeed, dense);
    for (const char *threads : {"1", "2", "3"}) {
      const Outcome result =
          searchRun("--blocks " + shellWord(table.path) + " --first " +
                    c.first + " --last " + c.last + " --threads " + threads);
      EXPECT_EQ(result.status, 0) << c.name << ", threads " << threads;
      EXPECT_EQ(result.out, expected) << c.name << ", threads " << threads;
      EXPECT_EQ(result.err, "") << c.name << ", threads " << threads;
    }
  }
}

TEST(RuntimeSearch, SlicesCoverTheRangeOnceInOrder) {
  const TableFile table(tableText(dense));
  struct Case {
    const char *name;
    std::string range;
    int slices;
  } const cases[] = {
      {"uneven slices", "--first 5 --last 200004", 7},
      {"one seed a slice", "--first -2 --last 2", 5},
      {"top of the range", "--first 18446744073709551000 --last -1", 3},
  };
  for (const Case &c : cases) {
    const std::string args =
        "--blocks " + shellWord(table.path) + " " + c.range;
    const Outcome whole = searchRun(args);
    ASSERT_EQ(whole.status, 0) << c.name << whole.err;
    std::string joined;
    std::string plans;
    for (int k = 1; k <= c.slices; ++k) {
      const std::string slice =
          " --slice " + std::to_string(k) + "/" + std::to_string(c.slices);
      joined += searchRun(args + slice).out;
      plans += searchRun(args + slice + " --plan").out;
    }
    EXPECT_EQ(joined, whole.out) << c.name;
    // The table compiler cuts the range the same way.
    std::string cut;
    const Outcome compiled = run(shellWord(tableCompiler) + " " + args +
                                 " --slices " + std::to_string(c.slices));
    std::istringstream lines(plans);
    std::string line;
    std::string first;
    while (std::getline(lines, line)) {
      if (line.rfind("# first ", 0) == 0) {
        first = line.substr(8);
      } else if (line.rfind("# last ", 0) == 0) {
        cut +=
            std::to_string(static_cast<int64_t>(std::stoull(first))) + " " +
            std::to_string(static_cast<int64_t>(std::stoull(line.substr(7)))) +
            "\n";
      }
    }
    EXPECT_EQ(cut, compiled.out) << c.name;
  }
}

// The seeds of the lcg48 indices `first` to `last` that satisfy every row,
// in index order, as the search prints them.
std::string lcg48MatchingLines(uint64_t first, uint64_t last,
                               const std::vector<KnownBlock> &rows) {
  std::string lines;
  for (uint64_t index = first; index <= last; ++index) {
    const uint64_t seed = seedsift::lcg48Seed(index);
    if (satisfiesTable(seed, rows)) {
      lines += std::to_string(static_cast<int64_t>(seed)) + "\n";
    }
  }
  return lines;
}

TEST(RuntimeSearch, FindsAPlantedSeedOfTheLcg48Space) {
  // Blocks of the floor of index 123456789's seed: one block lets about a
  // fifth of the indices through, so that every chunk has matches to keep in
  // order; twenty let through a few dozen.
  const uint64_t index = 123456789;
  const RandomState factory = floorFactory(seedsift::lcg48Seed(index));
  std::vector<KnownBlock> rows;
  for (int i = 0; i < 20; ++i) {
    const Position pos{-200 + 100003 * i, -63 + i % 4, 300 - 70001 * i};
    rows.push_back(KnownBlock{pos, isBedrock(pos, factory)});
  }
  const std::vector<KnownBlock> one(rows.begin() + 3, rows.begin() + 4);
  const struct {
    const char *name;
    std::vector<KnownBlock> rows;
    uint64_t first;
    uint64_t last;
  } cases[] = {
      {"planted", rows, index - 70000, index + 70000},
      {"one block, several chunks", one, index - 1100000, index + 1100000},
      {"the last indices", one, seedsift::kLcg48LastIndex - 999,
       seedsift::kLcg48LastIndex},
  };
  for (const auto &c : cases) {
    const TableFile table(tableText(c.rows));
    const std::string args =
        "--blocks " + shellWord(table.path) + " --space lcg48 --first " +
        std::to_string(c.first) + " --last " + std::to_string(c.last);
    const std::string expected = lcg48MatchingLines(c.first, c.last, c.rows);
    for (const char *threads : {"1", "3"}) {
      const Outcome result = searchRun(args + " --threads " + threads);
      EXPECT_EQ(result.status, 0) << c.name << ", threads " << threads;
      EXPECT_EQ(result.out, expected) << c.name << ", threads " << threads;
      EXPECT_EQ(result.err, "") << c.name << ", threads " << threads;
    }
    std::string joined;
    for (int k = 1; k <= 3; ++k) {
      joined += searchRun(args + " --slice " + std::to_string(k) + "/3").out;
    }
    EXPECT_EQ(joined, expected) << c.name << ", in slices";
  }
  // The planted seed is among the matches of its own floor.
  EXPECT_NE(lcg48MatchingLines(index - 5, index + 5, rows)
                .find(std::to_string(
                    static_cast<int64_t>(seedsift::lcg48Seed(index)))),
            std::string::npos);
  // The whole space when no bound is given.
  const TableFile table(tableText(one));
  EXPECT_EQ(
      searchRun("--blocks " + shellWord(table.path) + " --space lcg48 --plan")
          .out,
      "# space lcg48\n# first 0\n# last 281474976710655\n"
      "# seeds 281474976710656\n" +
          tableText(one));
}

TEST(RuntimeSearch, ReadsTablesFromPipesAndStandardInput) {
  const std::vector<KnownBlock> rows = {{{23868, -61, 435901}, 1}};
  const std::string expected = matchingLines(0, 999, rows);
  const std::string text = tableText(rows);
  const Outcome piped = run("printf '" + text + "' | " + shellWord(program) +
                            " --blocks - --last 999");
  EXPECT_EQ(piped.out, expected);
  const Outcome substituted =
      run("bash -c " + shellWord(shellWord(program) + " --blocks <(printf '" +
                                 text + "') --last 999"));
  EXPECT_EQ(substituted.out, expected) << substituted.err;
}

// --- Testing a list of seeds -------------------------------------------------

// The seeds of `list` that satisfy every row, in list order, as the search
// prints them.
std::string matchingLines(const std::vector<uint64_t> &list,
                          const std::vector<KnownBlock> &rows) {
  std::string lines;
  for (const uint64_t seed : list) {
    if (satisfiesTable(seed, rows)) {
      lines += std::to_string(static_cast<int64_t>(seed)) + "\n";
    }
  }
  return lines;
}

// `list` as a seed list, one signed decimal a line.
std::string listText(const std::vector<uint64_t> &list) {
  std::string text;
  for (const uint64_t seed : list) {
    text += std::to_string(static_cast<int64_t>(seed)) + "\n";
  }
  return text;
}

// The seeds from `first` counting up to `last`, past 2^64 - 1 if need be.
std::vector<uint64_t> seedsFrom(uint64_t first, uint64_t last) {
  std::vector<uint64_t> list;
  for (uint64_t seed = first;; ++seed) {
    list.push_back(seed);
    if (seed == last) {
      return list;
    }
  }
}

// A second table, read off further blocks: what passes both is about one
// seed in sixteen.
const std::vector<KnownBlock> denser = {{{-4001, -62, 911}, 0},
                                        {{77, -61, -5120}, 1}};

TEST(RuntimeSeedList, TestsTheListedSeedsInListOrderOnAnyNumberOfThreads) {
  const TableFile table(tableText(dense));
  std::vector<uint64_t> shuffled = seedsFrom(uint64_t{0} - 3000, 3000);
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(7));
  std::vector<uint64_t> descending = seedsFrom(1000, 2500000);
  std::reverse(descending.begin(), descending.end());
  const struct {
    const char *name;
    std::vector<uint64_t> list;
  } cases[] = {
      {"one seed", {77}},
      {"a small range's seeds, shuffled", shuffled},
      // Several chunks of the search, the last one short.
      {"descending over several chunks", descending},
      {"far apart", {uint64_t{1} << 63, 0, UINT64_MAX, 12345, 1ull << 40}},
  };
  for (const auto &c : cases) {
    const TableFile list(listText(c.list), "seeds");
    const std::string expected = matchingLines(c.list, dense);
    for (const char *threads : {"1", "2", "3"}) {
      const Outcome result =
          searchRun("--blocks " + shellWord(table.path) + " --seeds " +
                    shellWord(list.path) + " --threads " + threads);
      EXPECT_EQ(result.status, 0) << c.name << ", threads " << threads;
      EXPECT_EQ(result.out, expected) << c.name << ", threads " << threads;
      EXPECT_EQ(result.err, "") << c.name << ", threads " << threads;
    }
  }
}

// A round of the search: a range searched with one table, then its matches
// tested with the table grown by further blocks, piped or from a file.
TEST(RuntimeSeedList, AgreesWithTheRangeSearchItFollows) {
  const TableFile first(tableText(dense), "first");
  std::vector<KnownBlock> both = dense;
  both.insert(both.end(), denser.begin(), denser.end());
  const TableFile second(tableText(both), "second");
  const std::string range = " --first -100000 --last 100000";
  const Outcome searched =
      searchRun("--blocks " + shellWord(first.path) + range);
  ASSERT_EQ(searched.status, 0) << searched.err;
  const TableFile candidates(searched.out, "candidates");
  const struct {
    const char *name;
    std::string command;
    std::string expected;
  } cases[] = {
      {"the same table again keeps every line",
       shellWord(program) + " --blocks " + shellWord(first.path) + " --seeds " +
           shellWord(candidates.path) + " </dev/null",
       searched.out},
      {"the grown table from a file",
       shellWord(program) + " --blocks " + shellWord(second.path) +
           " --seeds " + shellWord(candidates.path) + " </dev/null",
       matchingLines(uint64_t{0} - 100000, 100000, both)},
      {"the grown table, piped",
       shellWord(program) + " --blocks " + shellWord(first.path) + range +
           " | " + shellWord(program) + " --blocks " + shellWord(second.path) +
           " --seeds -",
       matchingLines(uint64_t{0} - 100000, 100000, both)},
      {"the list from a FIFO",
       "bash -c " + shellWord(shellWord(program) + " --blocks " +
                              shellWord(second.path) + " --seeds <(cat " +
                              shellWord(candidates.path) + ")"),
       matchingLines(uint64_t{0} - 100000, 100000, both)},
  };
  for (const auto &c : cases) {
    const Outcome result = run(c.command);
    EXPECT_EQ(result.status, 0) << c.name;
    EXPECT_EQ(result.out, c.expected) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
  }
}

TEST(RuntimeSeedList, TestsARepeatedSeedOnceWithOneWarning) {
  const TableFile table(tableText(dense));
  // Seeds that pass the table, each listed twice or more.
  std::vector<uint64_t> passing;
  for (uint64_t seed = 0; passing.size() < 3; ++seed) {
    if (satisfiesTable(seed, dense)) {
      passing.push_back(seed);
    }
  }
  const std::string text = listText(
      {passing[0], passing[1], passing[0], passing[2], passing[1], passing[0]});
  const TableFile list(text, "seeds");
  const Outcome result = searchRun("--blocks " + shellWord(table.path) +
                                   " --seeds " + shellWord(list.path));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, listText(passing));
  EXPECT_EQ(result.err, list.path + ":3: warning: seed " +
                            std::to_string(passing[0]) +
                            " is listed at line 1 already; each seed is "
                            "tested once (3 repeats in the list)\n");
}

// A bad list is refused before any seed is tested, whatever it held before
// its bad line.
TEST(RuntimeSeedList, RefusesABadListWithItsLineAndNothingPrinted) {
  const TableFile table(tableText(dense));
  const std::string good = listText(seedsFrom(0, 999));
  const struct {
    const char *name;
    std::string text;
    std::string err; // after the list's name
  } cases[] = {
      {"a bad line after many good ones", good + "12 13\n",
       ":1001: error: expected one seed a line, found '12 13'\n"},
      {"a seed beyond 64 bits", good + "18446744073709551616\n",
       ":1001: error: '18446744073709551616' is not a seed: write a decimal "
       "from -9223372036854775808 to 18446744073709551615\n"},
      {"an empty list", "",
       ": error: no seeds in the list; write one seed a line, as the search "
       "prints them\n"},
  };
  for (const auto &c : cases) {
    const TableFile list(c.text, "my seeds");
    const Outcome fromFile = searchRun("--blocks " + shellWord(table.path) +
                                       " --seeds " + shellWord(list.path));
    const Outcome fromInput =
        run(shellWord(program) + " --blocks " + shellWord(table.path) +
            " --seeds - <" + shellWord(list.path));
    EXPECT_EQ(fromFile.status, 2) << c.name;
    EXPECT_EQ(fromFile.out, "") << c.name;
    EXPECT_EQ(fromFile.err, list.path + c.err) << c.name;
    EXPECT_EQ(fromInput.status, 2) << c.name;
    EXPECT_EQ(fromInput.out, "") << c.name;
    EXPECT_EQ(fromInput.err, "<stdin>" + c.err) << c.name;
  }
}

TEST(RuntimeSearch, TheSameRowsFromAnotherFileMakeTheSamePlan) {
  const TableFile plain("-205 -63 310 0\n-201 -60 313\n");
  const TableFile dressed(
      "\xEF\xBB\xBF# read off my world\r\n-205\t-63 310 0\r\n\r\n"
      "-201 -60 +0313 1 # bedrock\r\n");
  const std::string range = " --first -5 --last 5 --plan";
  const Outcome a = searchRun("--blocks " + shellWord(plain.path) + range);
  const Outcome b = searchRun("--blocks " + shellWord(dressed.path) + range);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.out, "# space range\n# first 18446744073709551611\n# last 5\n"
                   "# seeds 11\n-205 -63 310 0\n-201 -60 313 1\n");
  EXPECT_EQ(b.out, a.out);
}

TEST(RuntimeSearch, BadTablesGetTheTableCompilersMessage) {
  struct Case {
    const char *name;
    std::string text;
  } const cases[] = {
      {"missing field", "1 -60 3\n1 -60\n"},
      {"bad expected", "1 -60 3 2\n"},
      {"no blocks", "# nothing\n"},
      {"row no seed satisfies", "1 -59 3 1\n"},
      {"only rows every seed satisfies", "1 -64 3\n"},
      {"byte outside ASCII", "1 -60 3 \xC3\xA9\n"},
      {"coordinate out of range", "1 -60 2147483648\n"},
      {"ragged grid", "layer y=-60 x=0 z=0\n#.#\n#.\n"},
      {"contradictory rows", "1 -60 3 1\nlayer y=-60 x=1 z=3\n.\n"},
  };
  for (const Case &c : cases) {
    const TableFile table(c.text, "my table.txt");
    const Outcome runtime = searchRun("--blocks " + shellWord(table.path));
    const Outcome compiled =
        run(shellWord(tableCompiler) + " --blocks " + shellWord(table.path));
    EXPECT_EQ(runtime.status, 2) << c.name;
    EXPECT_EQ(runtime.out, "") << c.name;
    EXPECT_NE(compiled.err, "") << c.name;
    EXPECT_EQ(runtime.err, compiled.err) << c.name;
    EXPECT_EQ(std::count(runtime.err.begin(), runtime.err.end(), '\n'), 1)
        << c.name;
  }
  // A warning is said, and the search goes on.
  const TableFile warned("1 -64 3\n23868 -61 435901\n");
  const Outcome result =
      searchRun("--blocks " + shellWord(warned.path) + " --last 99");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(
      result.out,
      matchingLines(0, 99, {{{1, -64, 3}, 1}, {{23868, -61, 435901}, 1}}));
  EXPECT_EQ(result.err, warned.path +
                            ":1: warning: every seed satisfies this row (at "
                            "y = -64 the floor is always bedrock), so it "
                            "rules no seed out\n");
}

// The seeds of the range (or, lcg48, of the indices) from `first` to `last`
// under which at most `mismatches` rows disagree, as the search prints them.
std::string linesWithin(uint64_t first, uint64_t last,
                        const std::vector<KnownBlock> &rows,
                        std::size_t mismatches, bool lcg48) {
  std::string lines;
  for (uint64_t i = first; i <= last; ++i) {
    const uint64_t seed = lcg48 ? seedsift::lcg48Seed(i) : i;
    if (disagreements(seed, rows) <= mismatches) {
      lines += std::to_string(static_cast<int64_t>(seed)) + "\n";
    }
  }
  return lines;
}

// Seven blocks of one floor, two of them misread: with one or two
// disagreements allowed about a tenth or a third of the seeds pass, so that
// every chunk has matches to keep in order; and a block no seed satisfies,
// which counts as one of the disagreements.
TEST(RuntimeSearch, FindsTheSeedsWithinKDisagreementsOnAnyNumberOfThreads) {
  std::vector<KnownBlock> rows;
  const RandomState factory = floorFactory(2024);
  for (int i = 0; i < 7; ++i) {
    const Position pos{-200 + 100003 * i, -63 + i % 4, 300 - 70001 * i};
    rows.push_back(KnownBlock{pos, isBedrock(pos, factory) != (i % 3 == 1)});
  }
  std::vector<KnownBlock> impossible = rows;
  impossible.push_back(KnownBlock{{1, -59, 1}, 1});
  const struct {
    const char *name;
    std::vector<KnownBlock> rows;
    std::size_t mismatches;
    bool lcg48;
    uint64_t first;
    uint64_t last;
  } cases[] = {
      {"K 1, chunks", rows, 1, false, 1000, 2200000},
      {"K 2", rows, 2, false, 0, 300000},
      {"K 2, one block no seed satisfies", impossible, 2, false, 0, 300000},
      {"lcg48, K 1, chunks", rows, 1, true, 5, 1200000},
  };
  for (const auto &c : cases) {
    const TableFile table(tableText(c.rows));
    const std::string args = "--blocks " + shellWord(table.path) +
                             " --mismatches " + std::to_string(c.mismatches) +
                             (c.lcg48 ? " --space lcg48" : "") + " --first " +
                             std::to_string(c.first) + " --last " +
                             std::to_string(c.last);
    const std::string expected =
        linesWithin(c.first, c.last, c.rows, c.mismatches, c.lcg48);
    for (const char *threads : {"1", "3"}) {
      const Outcome result = searchRun(args + " --threads " + threads);
      EXPECT_EQ(result.status, 0) << c.name << ", threads " << threads;
      EXPECT_EQ(result.out, expected) << c.name << ", threads " << threads;
    }
    // The seed whose floor the table was read from has two blocks wrong.
    EXPECT_EQ(expected.find("\n2024\n") != std::string::npos,
              !c.lcg48 && c.mismatches >= 2 && c.rows.size() == 7)
        << c.name;
  }
  // A block no seed satisfies is one of the disagreements allowed, said so,
  // and an error when none is.
  const TableFile table(tableText(impossible));
  const Outcome allowed = searchRun("--blocks " + shellWord(table.path) +
                                    " --mismatches 1 --first 0 --last 9");
  EXPECT_EQ(allowed.status, 0);
  EXPECT_NE(allowed.err.find("warning: no seed can satisfy this row"),
            std::string::npos)
      << allowed.err;
  const Outcome refused =
      searchRun("--blocks " + shellWord(table.path) + " --first 0 --last 9");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("error: no seed can satisfy this row"),
            std::string::npos)
      << refused.err;
}

// The disagreements allowed are part of the plan a sweep records, so that a
// work directory serves one number of them; none allowed adds no line.
TEST(RuntimeSearch, PlanRecordsTheDisagreementsAllowed) {
  const TableFile table(tableText(dense));
  const std::string args =
      "--blocks " + shellWord(table.path) + " --first 3 --last 9 --plan";
  const std::string plain =
      "# space range\n# first 3\n# last 9\n# seeds 7\n" + tableText(dense);
  EXPECT_EQ(searchRun(args).out, plain);
  EXPECT_EQ(searchRun(args + " --mismatches 0").out, plain);
  EXPECT_EQ(searchRun(args + " --mismatches 1").out,
            "# space range\n# first 3\n# last 9\n# seeds 7\n"
            "# mismatches 1\n" +
                tableText(dense));
}

TEST(RuntimeSearch, BadUsageIsOneLineAndStatusTwo) {
  const std::string hint = "; try 'seedsift-search --help'\n";
  const TableFile twoRows(tableText(dense));
  // A block no seed satisfies is one a seed can get wrong.
  const TableFile neverRow(tableText({{{1, -59, 1}, 1}}));
  struct Case {
    const char *name;
    std::string arguments;
    std::string err;
  } const cases[] = {
      {"threads zero", "--threads 0",
       "seedsift-search: error: --threads takes a positive number, not '0'" +
           hint},
      {"threads beyond reason", "--threads 5000",
       "seedsift-search: error: --threads takes 1 to 1024" + hint},
      {"slice without N", "--slice 3",
       "seedsift-search: error: --slice takes K/N, not '3'" + hint},
      {"slice beyond N", "--slice 4/3",
       "seedsift-search: error: slice 4 of 3 does not exist\n"},
      {"more slices than seeds", "--first 1 --last 2 --slice 1/3",
       "seedsift-search: error: the range holds 2 seeds, too few for 3 "
       "slices\n"},
      {"bad seed", "--first 0x10",
       "seedsift-search: error: --first = '0x10' is not a seed: write a "
       "decimal "
       "from -9223372036854775808 to 18446744073709551615\n"},
      {"unknown space", "--space lcg64",
       "seedsift-search: error: --space takes range or lcg48, not 'lcg64'" +
           hint},
      {"index beyond the lcg48 space",
       "--space lcg48 --first 5 --last 281474976710656",
       "seedsift-search: error: --last = '281474976710656' is not an index of "
       "the lcg48 space: write a decimal from 0 to 281474976710655\n"},
      {"negative index", "--space lcg48 --first -1",
       "seedsift-search: error: --first = '-1' is not an index of the lcg48 "
       "space: write a decimal from 0 to 281474976710655\n"},
      {"two bad bounds", "--first 1e6 --last 2e6",
       "seedsift-search: error: --first = '1e6' is not a seed: write a "
       "decimal from -9223372036854775808 to 18446744073709551615\n"},
      {"a bad last bound", "--first 1 --last 2e6",
       "seedsift-search: error: --last = '2e6' is not a seed: write a "
       "decimal from -9223372036854775808 to 18446744073709551615\n"},
      {"backward range", "--first 5 --last 3",
       "seedsift-search: error: the range ends before it starts: --last = 3 "
       "comes before --first = 5\n"},
      {"no such file", "--blocks /nonexistent/t.txt",
       "/nonexistent/t.txt: error: cannot read the known blocks: No such "
       "file or directory\n"},
      {"a directory", "--blocks /",
       "/: error: cannot read the known blocks: it is a directory\n"},
      {"slots without an estimate or a plan", "--slots 4",
       "seedsift-search: error: --slots is an option of --estimate and "
       "--plan" +
           hint},
      {"a plan and an estimate", "--plan --estimate",
       "seedsift-search: error: --plan and --estimate do not go together" +
           hint},
      {"mismatches beyond the limit", "--mismatches 17",
       "seedsift-search: error: --mismatches takes 0 to 16, not '17'" + hint},
      {"mismatches not a number", "--mismatches one",
       "seedsift-search: error: --mismatches takes 0 to 16, not 'one'" + hint},
      {"as many mismatches as blocks that can go wrong",
       "--blocks " + shellWord(twoRows.path) + " --mismatches 2",
       "seedsift-search: error: --mismatches 2 lets every seed through: the "
       "table has only 2 blocks that a seed can get wrong" +
           hint},
      {"mismatches for the one block no seed satisfies",
       "--blocks " + shellWord(neverRow.path) + " --mismatches 1",
       "seedsift-search: error: --mismatches 1 lets every seed through: the "
       "table has only 1 block that a seed can get wrong" +
           hint},
      {"a device that never ends", "--blocks /dev/zero",
       "/dev/zero: error: cannot read the known blocks: it holds more than "
       "64 MiB, more than a table of known blocks can be\n"},
      {"a list and a first seed", "--seeds s --first 5",
       "seedsift-search: error: --seeds and --first do not go together: the "
       "list names the seeds to test" +
           hint},
      {"a list and a last seed", "--last 5 --seeds s",
       "seedsift-search: error: --seeds and --last do not go together: the "
       "list names the seeds to test" +
           hint},
      {"a list and a space", "--seeds s --space range",
       "seedsift-search: error: --seeds and --space do not go together: the "
       "list names the seeds to test" +
           hint},
      {"a list and a slice", "--seeds s --slice 1/2",
       "seedsift-search: error: --seeds and --slice do not go together: the "
       "list names the seeds to test" +
           hint},
      {"a list and a plan", "--seeds s --plan",
       "seedsift-search: error: --seeds and --plan do not go together: a plan "
       "records a range of seeds" +
           hint},
      {"a list and an estimate", "--seeds s --estimate",
       "seedsift-search: error: --seeds and --estimate do not go together: "
       "the listed seeds passed an earlier table, so a fresh seed's rate "
       "says nothing of them" +
           hint},
      {"a list and a table both from standard input", "--blocks - --seeds -",
       "seedsift-search: error: --blocks and --seeds cannot both read "
       "standard input" +
           hint},
      {"a list without a name", "--seeds ''",
       "seedsift-search: error: --seeds needs a file name" + hint},
      {"a directory as the list", "--seeds /",
       "/: error: cannot read the seed list: it is a directory\n"},
      {"a list that never ends", "--seeds /dev/zero",
       "/dev/zero: error: cannot read the seed list: it holds more than "
       "256 MiB, more than a list of seeds can be\n"},
      // --device list lists and does nothing else: no option is taken as
      // checked when it was not read.
      {"the devices listed with an estimate",
       "--device list --estimate --blocks nope.txt --first junk",
       "seedsift-search: error: --device list takes no other option, not "
       "--blocks: it only lists the devices" +
           hint},
      {"the devices listed with a list", "--seeds s --device list",
       "seedsift-search: error: --device list takes no other option, not "
       "--seeds: it only lists the devices" +
           hint},
      {"the devices listed with threads", "--device list --threads 2",
       "seedsift-search: error: --device list takes no other option, not "
       "--threads: it only lists the devices" +
           hint},
  };
  for (const Case &c : cases) {
    const Outcome result = searchRun(c.arguments);
    EXPECT_EQ(result.status, 2) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
  for (const char *arguments : {"--bogus", "--threads", "12345", "--blocks"}) {
    const Outcome result = searchRun(arguments);
    EXPECT_EQ(result.status, 2) << arguments;
    EXPECT_EQ(result.out, "") << arguments;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
        << arguments;
    EXPECT_NE(result.err.find(hint), std::string::npos) << arguments;
  }
  const Outcome help = searchRun("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: seedsift-search ", 0), 0u);
}

// Scripts learn what this program can do from --version, never from its
// help.
TEST(RuntimeSearch, VersionNamesTheFeaturesScriptsRelyOn) {
  const Outcome result = searchRun("--version");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("seedsift-search " SEEDSIFT_VERSION "\n", 0), 0u)
      << result.out;
  const size_t features = result.out.find("\nfeatures: ");
  ASSERT_NE(features, std::string::npos) << result.out;
  // The OpenCL engine where it was built.
  const char *engines =
      SEEDSIFT_HAVE_OPENCL ? " engines=cpu,opencl " : " engines=cpu ";
  for (const char *feature :
       {engines, " spaces=range,lcg48 ", "--space,", "--seeds,", "--plan,",
        "--estimate,", "--slots,", "--mismatches,", "--device,"}) {
    EXPECT_NE(result.out.find(feature, features), std::string::npos) << feature;
  }
}

// With --slots the plan ends with the cut a sweep is advised: at least four
// slices a slot, and never more slices than seeds.
TEST(RuntimeSearch, PlanAdvisesACut) {
  struct Case {
    const char *name;
    std::string arguments;
    std::string last;
  } const cases[] = {
      {"four a slot", "--first 0 --last 999999 --slots 3", "# slices 12\n"},
      {"no more than seeds", "--first 0 --last 4 --slots 3", "# slices 5\n"},
  };
  for (const Case &c : cases) {
    const Outcome result = searchRun("--plan " + c.arguments);
    EXPECT_EQ(result.status, 0) << c.name;
    ASSERT_GE(result.out.size(), c.last.size()) << c.name;
    EXPECT_EQ(result.out.substr(result.out.size() - c.last.size()), c.last)
        << c.name;
    EXPECT_EQ(result.out.rfind(
                  searchRun("--plan " +
                            c.arguments.substr(0, c.arguments.find(" --slots")))
                      .out,
                  0),
              0u)
        << c.name << ": the plan itself is unchanged";
  }
}

// The estimate searches nothing; its rate line, for scripts, holds the rate
// that counting the matches gives.
TEST(RuntimeSearch, EstimateGivesTheCountedRateOnOneLine) {
  const TableFile table(tableText(dense));
  const Outcome result =
      searchRun("--estimate --slots 8 --threads 2 --first -1000 --last 999999 "
                "--blocks " +
                shellWord(table.path));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  std::istringstream lines(result.out);
  std::vector<double> rates;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("rate: ", 0) == 0) {
      rates.push_back(std::stod(line.substr(6)));
    }
  }
  ASSERT_EQ(rates.size(), 1u) << result.out;
  constexpr uint64_t counted = 1 << 18;
  const std::string matches = matchingLines(0, counted - 1, dense);
  const double rate =
      static_cast<double>(std::count(matches.begin(), matches.end(), '\n')) /
      counted;
  EXPECT_NEAR(rates[0], rate, rate * 0.05) << result.out;
  EXPECT_NE(result.out.find("seeds: 1001000\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("on 8 job slots"), std::string::npos) << result.out;
}

// The lcg48 space holds 2^48 seeds, and a range of its indices as many as
// the range names.
// With --mismatches the estimate gives the rate of seeds within that many
// disagreements: counted where they are common, by splitting where rare.
TEST(RuntimeSearch, EstimatesTheRateWithinKDisagreements) {
  const TableFile table(tableText(dense));
  const Outcome counted =
      searchRun("--estimate --threads 2 --mismatches 1 --blocks " +
                shellWord(table.path));
  ASSERT_EQ(counted.status, 0) << counted.err;
  const size_t at = counted.out.find("\nrate: ");
  ASSERT_NE(at, std::string::npos) << counted.out;
  constexpr uint64_t kSample = 1 << 16;
  uint64_t within = 0;
  for (uint64_t seed = 0; seed < kSample; ++seed) {
    within += disagreements(seed, dense) <= 1 ? 1 : 0;
  }
  const double rate = static_cast<double>(within) / kSample;
  EXPECT_NEAR(std::stod(counted.out.substr(at + 7)), rate, rate * 0.05)
      << counted.out;
  // Bedrock expected at 20 far blocks at y = -60: no seed counted has at
  // most one wrong, and the rate is estimated by splitting.
  std::vector<KnownBlock> rareBlocks;
  for (int i = 0; i < 20; ++i) {
    rareBlocks.push_back(
        KnownBlock{{-200 + 100003 * i, -60, 300 - 70001 * i}, 1});
  }
  const TableFile rareTable(tableText(rareBlocks));
  const Outcome rare =
      searchRun("--estimate --threads 2 --mismatches 1 --blocks " +
                shellWord(rareTable.path));
  EXPECT_EQ(rare.status, 0) << rare.err;
  EXPECT_NE(rare.out.find("estimated by splitting"), std::string::npos)
      << rare.out;
  EXPECT_NE(rare.out.find("\nrate: "), std::string::npos) << rare.out;
}

// One layer of `blocks`, in floorGrid's order, as a layer grid of rows
// `width` cells long: cell i stands on line 2 + i / width, column
// 1 + i % width.
std::string gridText(const std::vector<KnownBlock> &blocks, int32_t width) {
  const Position &first = blocks.front().pos;
  std::string text = "layer y=" + std::to_string(first.y) +
                     " x=" + std::to_string(first.x) +
                     " z=" + std::to_string(first.z) + "\n";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    text += blocks[i].expected == 1 ? '#' : '.';
    text += (i + 1) % static_cast<std::size_t>(width) == 0 ? "\n" : "";
  }
  return text;
}

// The places the verdict names as the likeliest misread, in its order.
std::vector<std::string> likeliestNamed(const std::string &report) {
  const std::string before = "Likeliest first: ";
  const std::size_t from = report.find(before);
  if (from == std::string::npos) {
    return {};
  }
  const std::size_t start = from + before.size();
  std::istringstream list(
      report.substr(start, report.find(". Read ", start) - start));
  std::vector<std::string> places;
  for (std::string place; std::getline(list, place, ',');) {
    places.push_back(place.substr(place.find_first_not_of(' ')));
  }
  return places;
}

// A grid copied off a real floor with a cell or two misread: the estimate
// says a block is probably misread and names the misread cells among the
// first three it names; read right, or with the misread cells allowed
// wrong, it says nothing of the kind.
TEST(RuntimeSearch, EstimateNamesTheLikeliestMisreadBlocks) {
  constexpr int32_t kWidth = 13;
  const std::vector<KnownBlock> grid =
      floorGrid(123456789, 0, 0, kWidth, 12, -61, -61);
  const struct {
    const char *name;
    std::vector<std::size_t> misread;
    std::string options;
    std::string advice; // what the verdict advises, when it warns
  } cases[] = {
      {"read right", {}, "", ""},
      {"one cell misread", {61}, "", "search with --mismatches 1 "},
      {"two cells misread, one allowed",
       {61, 131},
       "--mismatches 1",
       "search with --mismatches 2 "},
      {"one cell misread and allowed", {61}, "--mismatches 1", ""},
  };
  for (const auto &c : cases) {
    const TableFile table(gridText(misreadAt(grid, c.misread), kWidth));
    const Outcome result = searchRun("--estimate --threads 2 " + c.options +
                                     " --blocks " + shellWord(table.path));
    ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_NE(result.out.find("\nmisread check: "), std::string::npos)
        << c.name << ": " << result.out;
    const bool warned = !c.advice.empty();
    EXPECT_EQ(result.out.find("probably misread") != std::string::npos, warned)
        << c.name << ": " << result.out;
    if (!warned) {
      continue;
    }
    EXPECT_NE(result.out.find(c.advice), std::string::npos)
        << c.name << ": " << result.out;
    std::vector<std::string> named = likeliestNamed(result.out);
    named.resize(std::min<std::size_t>(named.size(), 3));
    for (const std::size_t cell : c.misread) {
      const std::string place = table.path + ":" +
                                std::to_string(2 + cell / kWidth) + ":" +
                                std::to_string(1 + cell % kWidth) + " (" +
                                std::to_string(grid[cell].pos.x) + " -61 " +
                                std::to_string(grid[cell].pos.z) + ")";
      EXPECT_NE(std::find(named.begin(), named.end(), place), named.end())
          << c.name << ": " << place << " is not among the first 3 of\n"
          << result.out;
    }
  }
}

TEST(RuntimeSearch, EstimateCountsTheSeedsOfTheSpace) {
  const TableFile table(tableText(dense));
  const struct {
    const char *name;
    std::string arguments;
    std::string lines;
  } cases[] = {
      {"the whole lcg48 space", "--space lcg48",
       "space: lcg48, indices 0 to 281474976710655\n"
       "seeds: 281474976710656\n"},
      {"indices of the lcg48 space", "--space lcg48 --first 10 --last 19",
       "space: lcg48, indices 10 to 19\nseeds: 10\n"},
      {"a signed range", "--first -5 --last 4",
       "space: seeds -5 to 4\nseeds: 10\n"},
  };
  for (const auto &c : cases) {
    const Outcome result = searchRun("--estimate --threads 2 " + c.arguments +
                                     " --blocks " + shellWord(table.path));
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
    EXPECT_EQ(result.out.rfind(c.lines, 0), 0u) << c.name << ": " << result.out;
  }
}

TEST(RuntimeSearch, UnwritableResultsEndTheRunOnAnyNumberOfThreads) {
  const TableFile table(tableText(dense));
  for (const char *threads : {"1", "2"}) {
    const Outcome result =
        run(shellWord(program) + " --blocks " + shellWord(table.path) +
            " --last 3000000 --threads " + threads + " >/dev/full");
    EXPECT_EQ(result.status, 1) << threads;
    EXPECT_EQ(result.err, "seedsift-search: error: cannot write the results: "
                          "No space left on device\n")
        << threads;
  }
}

TEST(RuntimeSearch, ProgressGoesToATerminalOnly) {
  if (run("command -v script").status != 0) {
    GTEST_SKIP() << "script (util-linux) is not installed";
  }
  const TempDir dir;
  // Seconds of searching on one thread, on a terminal made by script(1),
  // with the results sent to a file: the progress line is drawn on the
  // terminal, and neither it nor anything else reaches the results.
  const std::string search = shellWord(program) +
                             " --first 0 --last 1000000000 --threads 1 >" +
                             shellWord(dir.path + "/out");
  const Outcome shown = run("script -qec " + shellWord(search) + " /dev/null");
  EXPECT_NE(shown.out.find("seeds/s"), std::string::npos) << shown.out;
  EXPECT_EQ(readFile(dir.path + "/out").find_first_not_of("-0123456789\n"),
            std::string::npos);
  const Outcome quiet =
      run("script -qec " + shellWord(search + " --quiet") + " /dev/null");
  EXPECT_EQ(quiet.out, "");
  // With a table that many seeds fit, the line counts the seeds printed.
  const TableFile table(tableText(dense));
  const Outcome counted =
      run("script -qec " +
          shellWord(shellWord(program) + " --blocks " + shellWord(table.path) +
                    " --first 0 --last 300000000 --threads 1 >/dev/null") +
          " /dev/null");
  EXPECT_TRUE(
      std::regex_search(counted.out, std::regex("left, [1-9][0-9]* found")))
      << counted.out;
}

// A search that finds nothing says what to try next on a terminal, and
// nowhere else: not to a script reading standard error, nor with --quiet.
TEST(RuntimeSearch, NothingFoundIsSaidOnATerminalOnly) {
  if (run("command -v script").status != 0) {
    GTEST_SKIP() << "script (util-linux) is not installed";
  }
  const TableFile table(tableText(dense));
  // A seed with both blocks wrong, and one with neither.
  uint64_t bothWrong = 0;
  while (disagreements(bothWrong, dense) != 2) {
    ++bothWrong;
  }
  uint64_t fits = 0;
  while (disagreements(fits, dense) != 0) {
    ++fits;
  }
  const std::string search =
      shellWord(program) + " --blocks " + shellWord(table.path) + " --first ";
  const std::string none =
      std::to_string(bothWrong) + " --last " + std::to_string(bothWrong);
  const std::string hint = "seedsift-search: no seed searched fits";
  const struct {
    const char *name;
    std::string command;
    bool said;
  } cases[] = {
      {"nothing found", search + none + " </dev/null", true},
      {"nothing found within 1", search + none + " --mismatches 1", true},
      {"a seed found",
       search + std::to_string(fits) + " --last " + std::to_string(fits),
       false},
      {"quiet", search + none + " --quiet", false},
      // Nothing is the right answer of the built-in search (the README's
      // first command): no hint.
      {"the built-in table and range", shellWord(program), false},
      {"standard error not a terminal", search + none + " 2>/dev/null", false},
  };
  // The seeds go elsewhere: what the terminal shows is standard error.
  for (const auto &c : cases) {
    const Outcome result = run(
        "script -qec " + shellWord(c.command + " >/dev/null") + " /dev/null");
    EXPECT_EQ(result.out.find(hint) != std::string::npos, c.said)
        << c.name << ": " << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'),
              c.said ? 1 : 0)
        << c.name << ": " << result.out;
  }
  EXPECT_NE(
      run("script -qec " + shellWord(search + "4 --last 4") + " /dev/null")
          .out.find("--mismatches 1"),
      std::string::npos);
  // Run without a terminal, the search prints nothing at all.
  const Outcome piped =
      searchRun("--blocks " + shellWord(table.path) + " --first 4 --last 4");
  EXPECT_EQ(piped.out + piped.err, "");
}

// The build hands the table compiler its settings in a file; what it cannot
// read fails the build and removes the programs of the earlier table.
TEST(TableCompiler, SettingsItCannotUseRemoveTheEarlierPrograms) {
  const TempDir dir;
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(run("mkfifo " + shellWord(fifo)).status, 0);
  struct Case {
    const char *name;
    std::string settings;
    std::string err;
  } const cases[] = {
      {"a FIFO as the table", "SEEDSIFT_KNOWN_BLOCKS=" + fifo + "\n",
       fifo + ": error: cannot read the known blocks: not a regular file (the "
              "build reads a table from a file it can read again)\n"},
      {"a path with a line break",
       "SEEDSIFT_KNOWN_BLOCKS=" + dir.path + "/a\nb.txt\n",
       dir.path + "/settings:2: error: not a setting: 'b.txt' (a path with a "
                  "line break cannot be a setting)\n"},
  };
  for (const Case &c : cases) {
    const std::string settings = dir.path + "/settings";
    const std::string stale = dir.path + "/seedsift";
    ASSERT_EQ(run("printf '%s' " + shellWord(c.settings) + " >" +
                  shellWord(settings) + " && touch " + shellWord(stale))
                  .status,
              0);
    // Bounded, should the compiler wait on the FIFO.
    const Outcome result =
        run("timeout 20 " + shellWord(tableCompiler) + " --settings " +
            shellWord(settings) + " --output " + shellWord(dir.path + "/t.h") +
            " --remove-on-error " + shellWord(stale));
    EXPECT_EQ(result.status, 2) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_NE(run("test -e " + shellWord(stale)).status, 0) << c.name;
  }
}

TEST(TableCompiler, KeepsMessagesShort) {
  const Outcome huge =
      run(shellWord(tableCompiler) + " --first " + std::string(100000, '9'));
  EXPECT_EQ(huge.status, 2);
  EXPECT_EQ(huge.err, "seedsift-table: error: --first = '" +
                          std::string(40, '9') +
                          "...' is not a seed: write a decimal from "
                          "-9223372036854775808 to 18446744073709551615\n");
}

#ifdef SEEDSIFT_FLOOR_PROGRAM
const std::string floorMap = SEEDSIFT_FLOOR_PROGRAM;
#else
const std::string floorMap; // not built
#endif

// The options seedsift-search says it takes, from its features line.
std::vector<std::string> searchOptions() {
  const std::string version = searchRun("--version").out;
  const size_t list = version.find("options=");
  std::vector<std::string> options;
  std::istringstream names(version.substr(list + 8));
  for (std::string name; std::getline(names, name, ',');) {
    options.push_back(name.substr(0, name.find('\n')));
  }
  return options;
}

// The text the help gives `option` after its name: on the option's own line
// past the name, or on the next, indented line when the name fills its
// column. Empty when the option or its description is missing.
std::string helpDescription(const std::string &help,
                            const std::string &option) {
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::string name = line.substr(0, line.find("  ", 2));
    if (name.rfind("  -h, ", 0) == 0) {
      name = "  " + name.substr(6);
    }
    if (name != "  " + option && name.rfind("  " + option + " ", 0) != 0) {
      continue;
    }
    std::string description = line.substr(name.size());
    if (description.find_first_not_of(' ') == std::string::npos &&
        std::getline(lines, description) && description.rfind("    ", 0) != 0) {
      return "";
    }
    return description.substr(
        std::min(description.size(), description.find_first_not_of(' ')));
  }
  return "";
}

// Every program's help is made from its options: each one shown with its
// description, in a screen of 24 lines by 80 columns, ending with the exit
// statuses.
TEST(Programs, HelpShowsEveryOptionWithItsDescription) {
  const struct {
    const char *name;
    std::string program;
    std::vector<std::string> options;
  } cases[] = {
      {"seedsift-search", program, searchOptions()},
      {"seedsift-table",
       tableCompiler,
       {"--blocks", "--space", "--first", "--last", "--slice", "--settings",
        "--output", "--remove-on-error", "--count", "--slices", "--help"}},
      {"seedsift-floor",
       floorMap,
       {"--seed", "--x", "--z", "--y", "--blocks", "--png", "--help",
        "--advise", "--seeds", "--top", "--fill-in", "--ask", "--record"}},
  };
  for (const auto &c : cases) {
    if (c.program.empty()) {
      continue;
    }
    const Outcome help = run(shellWord(c.program) + " --help");
    EXPECT_EQ(help.status, 0) << c.name;
    EXPECT_EQ(help.err, "") << c.name;
    EXPECT_EQ(help.out.rfind("Usage: " + std::string(c.name) + " ", 0), 0u)
        << c.name;
    EXPECT_GE(c.options.size(), 7u) << c.name;
    for (const std::string &option : c.options) {
      EXPECT_NE(helpDescription(help.out, option), "")
          << c.name << " " << option << ":\n"
          << help.out;
    }
    std::istringstream lines(help.out);
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      EXPECT_LE(line.size(), 80u) << c.name << ": " << line;
    }
    EXPECT_LE(count, 24u) << c.name << ":\n" << help.out;
    std::string words = help.out; // the lines joined
    std::replace(words.begin(), words.end(), '\n', ' ');
    EXPECT_NE(words.find(" Exit status: 0 done; 1 results not all written; "
                         "2 bad usage or input. "),
              std::string::npos)
        << c.name << ":\n"
        << help.out;
  }
}

// Whatever a program cannot write, it says so on one line naming itself and
// what it could not write, and exits with status 1.
TEST(Programs, UnwrittenOutputIsStatusOneAndNamed) {
  const std::string noSpace = ": No space left on device\n";
  const TempDir dir;
  const std::string header = dir.path + "/no/t.h";
  const struct {
    const char *name;
    std::string program;
    std::string arguments;
    std::string err;
  } cases[] = {
      {"search help", program, "--help >/dev/full",
       "seedsift-search: error: cannot write the help" + noSpace},
      {"search version", program, "--version >/dev/full",
       "seedsift-search: error: cannot write the version" + noSpace},
      {"search plan", program, "--plan >/dev/full",
       "seedsift-search: error: cannot write the plan" + noSpace},
      {"search to a closed output", program, "--plan >&-",
       "seedsift-search: error: cannot write the plan: Bad file descriptor\n"},
      {"table help", tableCompiler, "--help >/dev/full",
       "seedsift-table: error: cannot write the help" + noSpace},
      {"table slices", tableCompiler, "--last 99 --slices 8 >/dev/full",
       "seedsift-table: error: cannot write the slices" + noSpace},
      {"table count", tableCompiler, "--last 99 --count >/dev/full",
       "seedsift-table: error: cannot write the count" + noSpace},
      {"table header", tableCompiler, "--output " + shellWord(header),
       "seedsift-table: error: cannot write the header '" + header +
           "': No such file or directory\n"},
      {"floor help", floorMap, "--help >/dev/full",
       "seedsift-floor: error: cannot write the help" + noSpace},
  };
  for (const auto &c : cases) {
    if (c.program.empty()) {
      continue;
    }
    const Outcome result =
        run(shellWord(c.program) + " " + c.arguments + " </dev/null");
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

// Every program refuses, before it writes anything, an output that is one of
// its inputs (the cases of file identity are reader_test's): one line,
// status 2, and the input as it was.
TEST(Programs, AnOutputMayNotReplaceAnInput) {
  const TempDir dir;
  const std::string seeds = dir.path + "/c2.txt";
  const std::string table = dir.path + "/a.txt";
  const std::string seedsText = "1\n2\n";
  const std::string tableText = "0 -63 0\n";
  const std::string refused = ": an output may not replace an input\n";
  const struct {
    const char *name;
    std::string program;
    std::string arguments;
    std::string err;
  } cases[] = {
      {"search onto its list", program,
       "--blocks " + shellWord(table) + " --seeds " + shellWord(seeds) + " >>" +
           shellWord(seeds),
       "seedsift-search: error: standard output is --seeds " + seeds + refused},
      {"search onto its table", program,
       "--blocks " + shellWord(table) + " --plan >>" + shellWord(table),
       "seedsift-search: error: standard output is --blocks " + table +
           refused},
      {"table compiler's header", tableCompiler,
       "--blocks " + shellWord(table) + " --output " + shellWord(table),
       "seedsift-table: error: --output " + table + " is --blocks " + table +
           refused},
      {"table compiler's count", tableCompiler,
       "--blocks " + shellWord(table) + " --count >>" + shellWord(table),
       "seedsift-table: error: standard output is --blocks " + table + refused},
      {"floor's table to fill in", floorMap,
       "--advise --seeds " + shellWord(seeds) + " --x 0..3 --z 0..3 " +
           "--fill-in " + shellWord(seeds),
       "seedsift-floor: error: --fill-in " + seeds + " is --seeds " + seeds +
           refused},
      {"floor's picture of the plan", floorMap,
       "--advise --seeds " + shellWord(seeds) + " --x 0..3 --z 0..3 --png " +
           shellWord(seeds),
       "seedsift-floor: error: --png " + seeds + " is --seeds " + seeds +
           refused},
      {"floor's plan", floorMap,
       "--advise --seeds - --x 0..3 --z 0..3 <" + shellWord(seeds) + " >>" +
           shellWord(seeds),
       "seedsift-floor: error: standard output is --seeds - (standard "
       "input)" +
           refused},
      {"floor's record of answers", floorMap,
       "--ask --seeds " + shellWord(seeds) + " --x 0..3 --z 0..3 --record " +
           shellWord(seeds) + " </dev/null",
       "seedsift-floor: error: --record " + seeds + " is --seeds " + seeds +
           refused},
      {"floor's picture of the map", floorMap,
       "--seed 1 --x 0..3 --z 0..3 --blocks " + shellWord(table) + " --png " +
           shellWord(table),
       "seedsift-floor: error: --png " + table + " is --blocks " + table +
           refused},
      {"floor's map", floorMap,
       "--seed 1 --x 0..3 --z 0..3 --blocks " + shellWord(table) + " >>" +
           shellWord(table),
       "seedsift-floor: error: standard output is --blocks " + table + refused},
  };
  for (const auto &c : cases) {
    if (c.program.empty()) {
      continue;
    }
    writeFile(seeds, seedsText);
    writeFile(table, tableText);
    const Outcome result = run(shellWord(c.program) + " " + c.arguments);
    EXPECT_EQ(result.status, 2) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(readFile(seeds), seedsText) << c.name;
    EXPECT_EQ(readFile(table), tableText) << c.name;
  }
}

} // namespace
