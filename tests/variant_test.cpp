// End-to-end tests of searches configured at build time: each test configures
// and builds the program with its own known-block file and seed range, runs
// it, and checks every seed of the range with the program's own predicate.

#include "run.hpp"
#include "under_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string variantsDir = SEEDSIFT_VARIANTS_DIR;

std::string quoted(const std::string &text) { return "'" + text + "'"; }

std::string writeTable(const std::string &name, const std::string &text) {
  run("mkdir -p " + quoted(variantsDir));
  const std::string path = variantsDir + "/" + name + ".txt";
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    throw std::runtime_error("cannot write " + path);
  }
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  return path;
}

std::string buildDir(const std::string &name) {
  return variantsDir + "/" + name;
}

// Configures a fresh build of the program in its own directory.
Outcome configure(const std::string &name, const std::string &options) {
  const std::string dir = buildDir(name);
  run("rm -rf " + quoted(dir) + " && mkdir -p " + quoted(variantsDir));
  return run(std::string(CMAKE_COMMAND) + " -S " + quoted(SEEDSIFT_SOURCE_DIR) +
             " -B " + quoted(dir) + " -G " + quoted(CMAKE_GENERATOR) +
             " -DCMAKE_CXX_COMPILER=" + quoted(CMAKE_CXX_COMPILER) + " " +
             options);
}

// Configures and builds the program with the given table and range, and
// returns its path; an empty path when either step failed.
std::string buildVariant(const std::string &name, const std::string &table,
                         const std::string &first, const std::string &last) {
  const Outcome configured = configure(
      name, "-DSEEDSIFT_KNOWN_BLOCKS=" + quoted(writeTable(name, table)) +
                " -DSEEDSIFT_FIRST_SEED=" + first +
                " -DSEEDSIFT_LAST_SEED=" + last);
  EXPECT_EQ(configured.status, 0) << configured.err;
  const Outcome built = run(std::string(CMAKE_COMMAND) + " --build " +
                            quoted(buildDir(name)) + " --target seedsift");
  EXPECT_EQ(built.status, 0) << built.out << built.err;
  return configured.status == 0 && built.status == 0
             ? buildDir(name) + "/seedsift"
             : "";
}

// The seeds a run printed, each line checked to be one signed 64-bit decimal
// as the program writes it, and the seeds checked to ascend strictly.
std::vector<uint64_t> printedSeeds(const std::string &out) {
  std::vector<uint64_t> seeds;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const int64_t value = std::stoll(line);
    EXPECT_EQ(std::to_string(value), line) << "not a decimal line: " << line;
    const uint64_t seed = static_cast<uint64_t>(value);
    if (!seeds.empty()) {
      EXPECT_LT(seeds.back(), seed) << "out of order: " << line;
    }
    seeds.push_back(seed);
  }
  EXPECT_TRUE(out.empty() || out.back() == '\n');
  return seeds;
}

struct Row {
  Position pos;
  int expected;
};

bool satisfies(uint64_t seed, const std::vector<Row> &rows) {
  const RandomState factory = floorFactory(seed);
  for (const Row &row : rows) {
    if (isBedrock(row.pos, factory) != row.expected) {
      return false;
    }
  }
  return true;
}

// The seeds of [first, last] that satisfy every row.
std::vector<uint64_t> matchingSeeds(uint64_t first, uint64_t last,
                                    const std::vector<Row> &rows) {
  std::vector<uint64_t> seeds;
  for (uint64_t seed = first; seed <= last; ++seed) {
    if (satisfies(seed, rows)) {
      seeds.push_back(seed);
    }
  }
  return seeds;
}

TEST(ConfiguredSearch, FindsThePlantedSeedAndOnlyMatchingSeeds) {
  constexpr uint64_t planted = 31415926;
  constexpr uint64_t first = planted - 600;
  constexpr uint64_t last = planted + 400;
  // Sixteen blocks at heights where bedrock is about as likely as not, read
  // off the planted seed's floor; written with comments, blank lines, tabs,
  // a carriage return and leading zeros, as a hand-made file may be.
  const RandomState factory = floorFactory(planted);
  std::vector<Row> rows;
  std::string table = "# floor read off seed 31415926\n\n";
  for (int32_t i = 0; i < 16; ++i) {
    const Position pos{1000 + 37 * i, i % 2 == 0 ? -62 : -61, -2000 + 53 * i};
    const int expected = isBedrock(pos, factory);
    rows.push_back(Row{pos, expected});
    const std::string x =
        i == 3 ? "000" + std::to_string(pos.x) : std::to_string(pos.x);
    table += x + "\t" + std::to_string(pos.y) + " " + std::to_string(pos.z);
    table += expected == 1 ? (i % 3 == 0 ? " 1" : "") : "  0 # no bedrock";
    table += i == 5 ? "\r\n" : "\n";
  }
  int zeros = 0;
  for (const Row &row : rows) {
    zeros += row.expected == 0 ? 1 : 0;
  }
  ASSERT_GT(zeros, 0) << "the table should hold rows of both kinds";
  ASSERT_LT(zeros, 16) << "the table should hold rows of both kinds";

  const std::string program = buildVariant(
      "planted", table, std::to_string(first), std::to_string(last));
  ASSERT_NE(program, "");
  const Outcome result = run(program);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::vector<uint64_t> seeds = printedSeeds(result.out);
  EXPECT_EQ(seeds, matchingSeeds(first, last, rows));
  EXPECT_NE(std::find(seeds.begin(), seeds.end(), planted), seeds.end());
}

TEST(ConfiguredSearch, RowsExpectingNoBedrockRejectSeedsWithBedrockThere) {
  const std::vector<Row> rows = {{{23868, -60, 435901}, 0}};
  const std::string program =
      buildVariant("no-bedrock", "23868 -60 435901 0\n", "0", "1999");
  ASSERT_NE(program, "");
  const Outcome result = run(program);
  EXPECT_EQ(result.status, 0);
  const std::vector<uint64_t> seeds = printedSeeds(result.out);
  EXPECT_EQ(seeds, matchingSeeds(0, 1999, rows));
  // Both kinds of seed occur, so the row really rejected some.
  EXPECT_GT(seeds.size(), 0u);
  EXPECT_LT(seeds.size(), 2000u);
}

// Bedrock is certain at -64 and impossible at -59, so every seed matches this
// table and the output is the range itself.
const char *const everySeed = "0 -64 0\n0 -59 0 0\n";

TEST(ConfiguredSearch, TestsBothEndsOfTheRangeAndNothingOutside) {
  // Leading zeros must not make the bound an octal number.
  const std::string program =
      buildVariant("every-seed", everySeed, "0001000", "1099");
  ASSERT_NE(program, "");
  const Outcome result = run(program);
  EXPECT_EQ(result.status, 0);
  std::string expected;
  for (int seed = 1000; seed <= 1099; ++seed) {
    expected += std::to_string(seed) + "\n";
  }
  EXPECT_EQ(result.out, expected);

  // Output this short is still in the buffer when the run ends, so the write
  // fails only when it is flushed at exit.
  const Outcome full = run(program + " >/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err,
            "seedsift: cannot write the results: No space left on device\n");
}

TEST(ConfiguredSearch, RangeEndingAtTheLastSeedStopsThere) {
  const std::string program =
      buildVariant("top-of-range", everySeed, "18446744073709551611",
                   "18446744073709551615");
  ASSERT_NE(program, "");
  // A loop that wrapped to seed 0 would run on; timeout ends it with 124.
  const Outcome result = run("timeout 60 " + program);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "-5\n-4\n-3\n-2\n-1\n");
}

TEST(ConfiguredSearch, UnwritableResultsEndTheRunWithStatusOne) {
  // 100000 result lines overflow the output buffer, so a write fails while
  // the search runs; the other table matches no seed and writes nothing.
  const std::string everyProgram =
      buildVariant("write-every-seed", everySeed, "0", "99999");
  const std::string noProgram =
      buildVariant("write-no-seed", "0 -59 0\n", "0", "99999");
  ASSERT_NE(everyProgram, "");
  ASSERT_NE(noProgram, "");
  struct Case {
    const char *name;
    std::string command;
    int status;
    std::string err;
  } const cases[] = {
      {"full disk", everyProgram + " >/dev/full", 1,
       "seedsift: cannot write the results: No space left on device\n"},
      {"closed standard output", everyProgram + " >&-", 1,
       "seedsift: cannot write the results: Bad file descriptor\n"},
      {"nothing to write on a full disk", noProgram + " >/dev/full", 0, ""},
  };
  for (const Case &c : cases) {
    const Outcome result = run(c.command);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

struct BadInput {
  std::string name;
  std::string table;      // written to a file and configured, if not empty
  std::string path;       // a table path configured as it is, if not empty
  std::string options;    // further -D options
  std::string diagnostic; // "{}" stands for the table's path
};

std::string tooManyBlocks() {
  std::string table;
  for (int i = 0; i < 2001; ++i) {
    table += std::to_string(i) + " -60 0\n";
  }
  return table;
}

const std::string expectedFields =
    ": expected 'x y z' or 'x y z expected' (decimal integers), found ";
const std::string outside32 =
    " is outside the signed 32-bit range (-2147483648 to 2147483647)";
const std::string notU64 =
    " is not an unsigned 64-bit decimal (0 to 18446744073709551615)";

const BadInput badInputs[] = {
    {"MissingFile", "", variantsDir + "/no-such-table.txt", "",
     "{}: cannot read the known blocks: no such file"},
    {"Directory", "", variantsDir, "",
     "{}: cannot read the known blocks: it is a directory"},
    {"TwoNumbers", "# header\n\n1 -60 3\n1 -60\n", "", "",
     "{}:4" + expectedFields + "'1 -60'"},
    {"FiveNumbers", "1 -60 3 1 0\n", "", "",
     "{}:1" + expectedFields + "'1 -60 3 1 0'"},
    {"Word", "1 -60 three\n", "", "",
     "{}:1" + expectedFields + "'1 -60 three'"},
    {"Fraction", "0 -60.5 0\n", "", "",
     "{}:1" + expectedFields + "'0 -60.5 0'"},
    {"XAbove32Bits", "\n2147483648 -60 0\n", "", "",
     "{}:2: x = 2147483648" + outside32},
    {"ZBelow32Bits", "0 -60 -2147483649\n", "", "",
     "{}:1: z = -2147483649" + outside32},
    {"YFarOutside", "0 99999999999999999999 0\n", "", "",
     "{}:1: y = 99999999999999999999" + outside32},
    {"ExpectedTwo", "0 -60 0 1\n0 -61 0 2\n", "", "",
     "{}:2: expected = 2 must be 1 (bedrock) or 0 (not bedrock)"},
    {"ExpectedNegative", "0 -60 0 -1\n", "", "",
     "{}:1: expected = -1 must be 1 (bedrock) or 0 (not bedrock)"},
    {"NoBlocks", "# nothing yet\n\n   \n", "", "",
     "{}: no known blocks in the file; a table without blocks would accept "
     "every seed"},
    {"TooManyBlocks", tooManyBlocks(), "", "",
     "{}: 2001 known blocks; a build takes at most 2000"},
    {"NegativeFirstSeed", "", "", "-DSEEDSIFT_FIRST_SEED=-1",
     "SEEDSIFT_FIRST_SEED: '-1'" + notU64},
    {"LastSeedOf2To64", "", "", "-DSEEDSIFT_LAST_SEED=18446744073709551616",
     "SEEDSIFT_LAST_SEED: '18446744073709551616'" + notU64},
    {"HexLastSeed", "", "", "-DSEEDSIFT_LAST_SEED=0x10",
     "SEEDSIFT_LAST_SEED: '0x10'" + notU64},
    {"FirstAboveLast", "", "",
     "-DSEEDSIFT_FIRST_SEED=11 -DSEEDSIFT_LAST_SEED=10",
     "SEEDSIFT_FIRST_SEED = 11 is above SEEDSIFT_LAST_SEED = 10"},
    {"FirstAboveBuiltInLast", "", "", "-DSEEDSIFT_FIRST_SEED=100000001",
     "SEEDSIFT_FIRST_SEED = 100000001 is above SEEDSIFT_LAST_SEED = "
     "100000000"},
};

// Names the case when gtest prints a parameter.
void PrintTo(const BadInput &input, std::ostream *os) { *os << input.name; }

class BadInputStopsConfiguration : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputStopsConfiguration, WithItsDiagnostic) {
  const BadInput &input = GetParam();
  const std::string name = "bad-" + input.name;
  std::string options = input.options;
  const std::string path =
      input.table.empty() ? input.path : writeTable(name, input.table);
  if (!path.empty()) {
    options += " -DSEEDSIFT_KNOWN_BLOCKS=" + quoted(path);
  }
  const Outcome result = configure(name, options);
  EXPECT_NE(result.status, 0);
  std::string diagnostic = input.diagnostic;
  if (const size_t at = diagnostic.find("{}"); at != std::string::npos) {
    diagnostic.replace(at, 2, path);
  }
  // The diagnostic stands on a line of its own.
  EXPECT_NE(("\n" + result.err).find("\n" + diagnostic + "\n"),
            std::string::npos)
      << result.err;
  // Nothing was generated, so nothing can be built.
  EXPECT_NE(run("test -e " + quoted(buildDir(name) + "/Makefile") +
                " || test -e " + quoted(buildDir(name) + "/build.ninja"))
                .status,
            0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInputStopsConfiguration,
                         ::testing::ValuesIn(badInputs),
                         [](const ::testing::TestParamInfo<BadInput> &info) {
                           return info.param.name;
                         });

} // namespace
