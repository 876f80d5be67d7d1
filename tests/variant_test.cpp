// End-to-end tests of searches configured at build time: each test configures
// and builds the program with its own known-block file and seed range, as a
// user does, runs it, and checks every seed of the range with the program's
// own predicate.

#include "tests/support/floor_patch.hpp"
#include "tests/support/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace seedsift;

namespace {

const std::string variantsDir = SEEDSIFT_VARIANTS_DIR;

// What seedsift-search says where seedsift says `err`: the same failure,
// in a message that names seedsift-search.
std::string searchMessage(const std::string &err) {
  const std::string unwritten = "seedsift: cannot write the results: ";
  return err.rfind(unwritten, 0) == 0
             ? "seedsift-search: error: cannot write the results: " +
                   err.substr(unwritten.size())
             : err;
}

// A build directory of its own for one test, and the table file it uses.
struct Variant {
  std::string dir;
  std::string table;
  std::string program;
  std::string simdProgram; // empty where seedsift-search is not built
  // The same table and range as options of the project's own seedsift-search,
  // which must find what the configured programs find.
  std::string runtimeArgs;

  explicit Variant(const std::string &name,
                   const std::string &tableName = "table.txt")
      : dir(variantsDir + "/" + name), table(dir + "-" + tableName),
        program(dir + "/seedsift"),
        simdProgram(SEEDSIFT_HAVE_SEARCH ? dir + "/seedsift-search" : "") {
    run("rm -rf " + shellWord(dir) + " && mkdir -p " + shellWord(variantsDir));
  }

  Outcome configure(const std::string &options) const {
    return run(shellWord(CMAKE_COMMAND) + " -S " +
               shellWord(SEEDSIFT_SOURCE_DIR) + " -B " + shellWord(dir) +
               " -G " + shellWord(CMAKE_GENERATOR) + " -DCMAKE_CXX_COMPILER=" +
               shellWord(CMAKE_CXX_COMPILER) + " " + options);
  }

  Outcome build() const {
    return run(shellWord(CMAKE_COMMAND) + " --build " + shellWord(dir) +
               " --target seedsift" +
               (simdProgram.empty() ? "" : " seedsift-search"));
  }

  // Writes the table, configures it with the range, and builds; false, with
  // the failure recorded, when a step fails.
  bool make(const std::string &text, const std::string &first,
            const std::string &last) {
    writeFile(table, text);
    runtimeArgs = "--blocks " + shellWord(table) + " --first " +
                  shellWord(first) + " --last " + shellWord(last);
    const Outcome configured =
        configure("-DSEEDSIFT_KNOWN_BLOCKS=" + shellWord(table) +
                  " -DSEEDSIFT_FIRST_SEED=" + shellWord(first) +
                  " -DSEEDSIFT_LAST_SEED=" + shellWord(last));
    EXPECT_EQ(configured.status, 0) << configured.out << configured.err;
    const Outcome built = build();
    EXPECT_EQ(built.status, 0) << built.out << built.err;
    return configured.status == 0 && built.status == 0;
  }

  // Runs the search, and the search over many seeds at once where it is
  // built, which must do exactly the same.
  Outcome search(const std::string &redirection = "") const {
    // A loop that wrapped past its last seed would run on; timeout ends it.
    const Outcome outcome =
        run("timeout 120 " + shellWord(program) + " " + redirection);
    if (!simdProgram.empty()) {
      const Outcome simd =
          run("timeout 120 " + shellWord(simdProgram) + " " + redirection);
      EXPECT_EQ(simd.status, outcome.status)
          << "seedsift-search " << redirection;
      EXPECT_EQ(simd.out, outcome.out) << "seedsift-search " << redirection;
      EXPECT_EQ(simd.err, searchMessage(outcome.err))
          << "seedsift-search " << redirection;
    }
    if (SEEDSIFT_HAVE_SEARCH && !runtimeArgs.empty()) {
      const Outcome runtime =
          run("timeout 120 " + shellWord(SEEDSIFT_SEARCH_PROGRAM) +
              " --threads 2 " + runtimeArgs + " " + redirection);
      EXPECT_EQ(runtime.status, outcome.status) << runtimeArgs << redirection;
      EXPECT_EQ(runtime.out, outcome.out) << runtimeArgs << redirection;
      // The run-time table's warnings are its own; a failure's message is
      // the same.
      if (outcome.status != 0) {
        EXPECT_EQ(runtime.err, searchMessage(outcome.err))
            << runtimeArgs << redirection;
      }
    }
    return outcome;
  }
};

// The seeds a run printed, each line checked to be one signed 64-bit decimal
// as the program writes it.
std::vector<uint64_t> printedSeeds(const std::string &out) {
  std::vector<uint64_t> seeds;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const int64_t value = std::stoll(line);
    EXPECT_EQ(std::to_string(value), line) << "not a decimal line: " << line;
    seeds.push_back(static_cast<uint64_t>(value));
  }
  EXPECT_TRUE(out.empty() || out.back() == '\n');
  return seeds;
}

// The seeds from `first` counting up to `last`, past 2^64 - 1 if need be,
// that satisfy every row, in the order the search meets them.
std::vector<uint64_t> matchingSeeds(uint64_t first, uint64_t last,
                                    const std::vector<KnownBlock> &rows) {
  std::vector<uint64_t> seeds;
  for (uint64_t seed = first;; ++seed) {
    if (satisfiesTable(seed, rows)) {
      seeds.push_back(seed);
    }
    if (seed == last) {
      return seeds;
    }
  }
}

// One block at y = -63, bedrock under about four seeds in five: a table that
// prints most of its range.
const std::vector<KnownBlock> mostSeeds = {{{23868, -63, 435901}, 1}};

TEST(ConfiguredSearch, FindsThePlantedSeedAndOnlyMatchingSeeds) {
  constexpr uint64_t planted = 31415926;
  constexpr uint64_t first = planted - 600;
  constexpr uint64_t last = planted + 400;
  // Sixteen blocks at heights where bedrock is about as likely as not, read
  // off the planted seed's floor; written as a hand-made file may be, with a
  // byte-order mark, comments, blank lines, tabs, every kind of line end and
  // leading zeros, and a block that proves nothing, at a path with
  // characters that shells and CMake give meanings of their own.
  const RandomState factory = floorFactory(planted);
  std::vector<KnownBlock> rows;
  std::string table = "\xEF\xBB\xBF# floor read off seed 31415926\n\n";
  for (int32_t i = 0; i < 16; ++i) {
    const Position pos{1000 + 37 * i, i % 2 == 0 ? -62 : -61, -2000 + 53 * i};
    const int expected = isBedrock(pos, factory);
    rows.push_back(KnownBlock{pos, expected});
    const std::string x =
        i == 3 ? "000" + std::to_string(pos.x) : std::to_string(pos.x);
    table += x + "\t" + std::to_string(pos.y) + " " + std::to_string(pos.z);
    table += expected == 1 ? (i % 3 == 0 ? " 1" : "") : "  0 # no bedrock";
    table += i == 5 ? "\r\n" : i == 9 ? "\r" : "\n";
  }
  table += "7 -64 7\n";
  const auto zeros =
      std::count_if(rows.begin(), rows.end(),
                    [](const KnownBlock &row) { return !row.expected; });
  ASSERT_GT(zeros, 0) << "the table should hold rows of both kinds";
  ASSERT_LT(zeros, 16) << "the table should hold rows of both kinds";

  Variant variant("planted", "my \"odd\" table; $HOME \\ 'x'.txt");
  writeFile(variant.table, table);
  variant.runtimeArgs = "--blocks " + shellWord(variant.table) + " --first " +
                        std::to_string(first) + " --last " +
                        std::to_string(last);
  ASSERT_EQ(
      variant
          .configure("-DSEEDSIFT_KNOWN_BLOCKS=" + shellWord(variant.table) +
                     " -DSEEDSIFT_FIRST_SEED=" + std::to_string(first) +
                     " -DSEEDSIFT_LAST_SEED=" + std::to_string(last))
          .status,
      0);
  const Outcome built = variant.build();
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  // The block at y = -64 holds under every seed, and the build says so.
  EXPECT_NE((built.out + built.err)
                .find(variant.table + ":19: warning: every seed satisfies "
                                      "this row"),
            std::string::npos)
      << built.out << built.err;

  const Outcome result = variant.search();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::vector<uint64_t> seeds = printedSeeds(result.out);
  EXPECT_EQ(seeds, matchingSeeds(first, last, rows));
  EXPECT_NE(std::find(seeds.begin(), seeds.end(), planted), seeds.end());
}

TEST(ConfiguredSearch, RangesEndToEnd) {
  // Each range with a table under which most seeds match, so that the
  // output shows both ends, the order, and nothing outside the range.
  struct Case {
    const char *name;
    std::vector<KnownBlock> rows;
    const char *first;
    const char *last;
    uint64_t firstSeed;
    uint64_t lastSeed;
  } const cases[] = {
      {"leading-zeros", mostSeeds, "0001000", "01099", 1000, 1099},
      {"expecting-no-bedrock", {{{23868, -60, 435901}, 0}}, "0", "999", 0, 999},
      // Counts up through -1 to 0: the negative seeds print first.
      {"signed-across-zero", mostSeeds, "-300", "300", uint64_t{0} - 300, 300},
      // Stops at the top instead of wrapping on to 0.
      {"top-of-range", mostSeeds, "18446744073709551516",
       "18446744073709551615", 18446744073709551516u, 18446744073709551615u},
  };
  for (const Case &c : cases) {
    Variant variant(c.name);
    ASSERT_TRUE(variant.make(tableText(c.rows), c.first, c.last)) << c.name;
    const Outcome result = variant.search();
    EXPECT_EQ(result.status, 0) << c.name;
    const std::vector<uint64_t> expected =
        matchingSeeds(c.firstSeed, c.lastSeed, c.rows);
    EXPECT_EQ(printedSeeds(result.out), expected) << c.name;
    // The table really tells seeds apart over this range.
    EXPECT_GT(expected.size(), 0u) << c.name;
    EXPECT_LT(expected.size(), c.lastSeed - c.firstSeed + 1) << c.name;
  }
}

TEST(ConfiguredSearch, UnwritableResultsEndTheRunWithStatusOne) {
  // 80,000 result lines overflow the output buffer, so a write fails while
  // the search runs; 80 lines fail only when flushed at exit; seed 0 alone
  // matches no block of the built-in table and writes nothing.
  Variant many("write-many"), few("write-few"), none("write-none");
  ASSERT_TRUE(many.make(tableText(mostSeeds), "0", "99999"));
  ASSERT_TRUE(few.make(tableText(mostSeeds), "0", "99"));
  const std::vector<KnownBlock> noMatch = {{{23868, -60, 435901}, 1}};
  ASSERT_TRUE(matchingSeeds(0, 0, noMatch).empty());
  ASSERT_TRUE(none.make(tableText(noMatch), "0", "0"));
  const std::string noSpace =
      "seedsift: cannot write the results: No space left on device\n";
  struct Case {
    const char *name;
    const Variant &variant;
    const char *redirection;
    int status;
    std::string err;
  } const cases[] = {
      {"full disk", many, ">/dev/full", 1, noSpace},
      {"closed standard output", many, ">&-", 1,
       "seedsift: cannot write the results: Bad file descriptor\n"},
      {"full disk at the final flush", few, ">/dev/full", 1, noSpace},
      {"nothing to write on a full disk", none, ">/dev/full", 0, ""},
  };
  for (const Case &c : cases) {
    const Outcome result = c.variant.search(c.redirection);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
}

bool exists(const std::string &path) {
  return run("test -e " + shellWord(path)).status == 0;
}

TEST(ConfiguredSearch, BadInputFailsTheBuildAndLeavesNoProgram) {
  Variant variant("bad-input");
  ASSERT_TRUE(variant.make(tableText(mostSeeds), "0", "99"));
  ASSERT_TRUE(exists(variant.program));

  // An edit that breaks the table fails the next build, whatever the log
  // level, with the line that is wrong, and takes the old program away.
  writeFile(variant.table, tableText(mostSeeds) + "# added\n1 -60\n");
  const Outcome quiet = variant.configure("--log-level=ERROR");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  const Outcome edited = variant.build();
  EXPECT_NE(edited.status, 0);
  EXPECT_NE(("\n" + edited.err)
                .find("\n" + variant.table +
                      ":3: error: expected 'x y z' or 'x y z expected' "
                      "(decimal integers), found '1 -60'\n"),
            std::string::npos)
      << edited.err;
  EXPECT_FALSE(exists(variant.program));
  EXPECT_FALSE(!variant.simdProgram.empty() && exists(variant.simdProgram));

  // So does a range that ends before it starts.
  writeFile(variant.table, tableText(mostSeeds));
  ASSERT_EQ(variant.build().status, 0);
  ASSERT_TRUE(exists(variant.program));
  EXPECT_EQ(variant.configure("-DSEEDSIFT_FIRST_SEED=5 -DSEEDSIFT_LAST_SEED=-1")
                .status,
            0);
  const Outcome backwards = variant.build();
  EXPECT_NE(backwards.status, 0);
  EXPECT_NE(backwards.err.find("seedsift-table: error: the range ends before "
                               "it starts: SEEDSIFT_LAST_SEED = -1 comes "
                               "before SEEDSIFT_FIRST_SEED = 5"),
            std::string::npos)
      << backwards.err;
  EXPECT_FALSE(exists(variant.program));
}

TEST(ConfiguredSearch, RebuildsWhenTheTableChangesWhateverItsTimeStamp) {
  // The table is named relative to the directory cmake runs in; later runs
  // of cmake from elsewhere still find it, and see its edits.
  const Variant variant("rebuild");
  const std::string dir = variant.dir + "-tables";
  run("mkdir -p " + shellWord(dir));
  writeFile(dir + "/table.txt", tableText(mostSeeds));
  const Outcome configured = run(
      "cd " + shellWord(dir) + " && " + shellWord(CMAKE_COMMAND) + " -S " +
      shellWord(SEEDSIFT_SOURCE_DIR) + " -B " + shellWord(variant.dir) +
      " -G " + shellWord(CMAKE_GENERATOR) +
      " -DCMAKE_CXX_COMPILER=" + shellWord(CMAKE_CXX_COMPILER) +
      " -DSEEDSIFT_KNOWN_BLOCKS:FILEPATH=table.txt -DSEEDSIFT_LAST_SEED=199");
  ASSERT_EQ(configured.status, 0) << configured.err;
  ASSERT_EQ(variant.build().status, 0);
  EXPECT_EQ(printedSeeds(variant.search().out),
            matchingSeeds(0, 199, mostSeeds));

  // The same file put back with an older time stamp than the program's.
  const std::vector<KnownBlock> other = {{{23868, -61, 435901}, 1}};
  writeFile(dir + "/older.txt", tableText(other));
  ASSERT_EQ(run("cd " + shellWord(dir) +
                " && touch -d '2001-01-01' older.txt && mv older.txt table.txt")
                .status,
            0);
  ASSERT_EQ(run("cd " + shellWord(variant.dir) + " && " +
                shellWord(CMAKE_COMMAND) + " .")
                .status,
            0);
  const Outcome rebuilt = variant.build();
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_EQ(printedSeeds(variant.search().out), matchingSeeds(0, 199, other));
}

} // namespace
