// End-to-end tests of the built programs: the full default search, and the
// profiled build and its profile.

#include "tests/support/run.hpp"
#include "tests/support/under_test.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>

using namespace seedsift;

namespace {

const std::string program = SEEDSIFT_PROGRAM;
const std::string profiled = SEEDSIFT_PROFILED;

// The full default search, run once per test program.
const Outcome &defaultRun() {
  static const Outcome outcome = run(shellWord(program) + " </dev/null");
  return outcome;
}

TEST(DefaultRun, ExitsZeroAndWritesNothingElse) {
  EXPECT_EQ(defaultRun().status, 0);
  EXPECT_EQ(defaultRun().err, "");
}

TEST(DefaultRun, IgnoresArgumentsAndStandardInput) {
  const Outcome other = run("printf '5\\n7\\n' | " + shellWord(program) +
                            " --help -n 3 12345 seeds.txt");
  EXPECT_EQ(other.status, 0);
  EXPECT_EQ(other.out, defaultRun().out);
  EXPECT_EQ(other.err, "");
}

// The calls gprof's flat profile reports for `function`, or -1 when it lists
// the function without a count. Fails the test unless the function appears
// exactly once.
long flatProfileCalls(const std::string &profile, const std::string &function) {
  const std::string name = function == "main" ? " main" : " " + function + "(";
  const std::regex withCalls(R"(^\s*\S+\s+\S+\s+\S+\s+(\d+)\s)");
  std::istringstream lines(profile);
  std::string line;
  int seen = 0;
  long calls = -1;
  while (std::getline(lines, line)) {
    const bool named = function == "main"
                           ? line.size() >= name.size() && line.ends_with(name)
                           : line.find(name) != std::string::npos;
    if (!named) {
      continue;
    }
    ++seen;
    EXPECT_EQ(line.find("[clone"), std::string::npos) << line;
    std::smatch match;
    if (std::regex_search(line, match, withCalls)) {
      calls = std::stol(match[1]);
    }
  }
  EXPECT_EQ(seen, 1) << function << " in the flat profile:\n" << profile;
  return calls;
}

TEST(DefaultRun, ProfiledBuildPrintsTheSameAndLeavesAProfile) {
  const TempDir dir;
  const Outcome withProfile = run("cd " + shellWord(dir.path) + " && " +
                                  shellWord(profiled) + " </dev/null");
  EXPECT_EQ(withProfile.status, defaultRun().status);
  EXPECT_EQ(withProfile.out, defaultRun().out);
  EXPECT_EQ(withProfile.err, "");

  const Outcome report =
      run(shellWord(GPROF) + " -b -p " + shellWord(profiled) + " " +
          shellWord(dir.path + "/gmon.out"));
  ASSERT_EQ(report.status, 0) << report.err;
  const char *functions[] = {"lerp",
                             "getLerpProgress",
                             "lerpFromProgress",
                             "hashCode",
                             "rotl64",
                             "nextLong",
                             "next",
                             "nextFloat",
                             "nextSplitMix64Int",
                             "createXoroshiroSeed",
                             "createRandomDeriver",
                             "createRandom",
                             "isBedrock",
                             "isValidSeed",
                             "main"};
  for (const char *function : functions) {
    EXPECT_GT(flatProfileCalls(report.out, function), 0) << function;
  }
  // The range as the programs were built with it; it may wrap past 2^64 - 1.
  const uint64_t seedCount =
      SEEDSIFT_U64(SEEDSIFT_LAST_SEED) - SEEDSIFT_U64(SEEDSIFT_FIRST_SEED) + 1;
  EXPECT_EQ(flatProfileCalls(report.out, "isValidSeed"),
            static_cast<long>(seedCount));
  EXPECT_EQ(flatProfileCalls(report.out, "main"), 1);
}

} // namespace
