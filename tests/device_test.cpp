// The search on an OpenCL device against the CPU's kernel, on the first
// device found (PoCL's CPU device where the machine has no GPU): the same
// seeds in the same order for every lane width a work-item can judge, with
// launches whose matches overflow their room, and the errors a user meets.

#include "tests/support/floor_patch.hpp"
#include "tests/support/run.hpp"

#include "lib/device/opencl_engine.hpp"
#include "lib/reader/seed_space.hpp"
#include "lib/search/search_kernel.hpp"
#include "lib/search/search_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace seedsift;

namespace {

// The CPU kernel's matches, in the order of the range.
std::vector<uint64_t> cpuMatches(std::span<const SieveRow> rows, uint64_t first,
                                 uint64_t count, bool lcg48,
                                 std::size_t mismatches) {
  // One slot per seed is the most matches a range can have; the kernel writes through the raw
  // pointer and returns how many it wrote, and the resize trims the vector to that count.
  std::vector<uint64_t> matches(count);
  // The flag picks the kernel. For lcg48, `first` and `count` are indices into the lcg48 space,
  // not seeds.
  matches.resize(
      lcg48 ? findMatchesLcg48(first, count, rows, matches.data(), mismatches)
            : findMatches(first, count, rows, matches.data(), mismatches));
  return matches;
}

// The device's matches, as the program hands them over; none when the
// table leaves every seed or none to the CPU.
std::vector<uint64_t> deviceMatches(Device &device,
                                    std::span<const SieveRow> rows,
                                    uint64_t first, uint64_t count, bool lcg48,
                                    std::size_t mismatches,
                                    uint128 *done = nullptr) {
  // `searchTable` gets its own copy of the rows. Its outlook decides whether the device is asked
  // at all.
  const SearchTable table =
      searchTable(std::vector<SieveRow>(rows.begin(), rows.end()), mismatches);
  std::vector<uint64_t> matches;
  // Only a table that leaves some seeds to judge reaches the device; otherwise the result stays
  // empty. The main test skips such cases before comparing.
  if (table.outlook == TableOutlook::someSeeds) {
    // `lastOffset` is inclusive, so `count` seeds from `first` end at offset `count - 1`. For
    // example, first `UINT64_MAX - 99999` with count 200000 gives offset 199999, whose last 100000
    // seeds wrap to 0 through 99999.
    device.search(table.telling, table.allowed,
                  {.first = first,
                   .lastOffset = count - 1,
                   .space = lcg48 ? SeedSpace::lcg48 : SeedSpace::range},
                  [&](const uint64_t *found, std::size_t n, uint128 now) {
                    // Batches are appended in the order handed over, so comparing with the CPU's
                    // vector also checks the order across launches.
                    matches.insert(matches.end(), found, found + n);
                    // Keeps the progress value that came with the latest batch; the main test
                    // expects it to reach the whole count.
                    if (done != nullptr) {
                      *done = now;
                    }
                    // Returning true lets the search go on; the refusal test shows that false
                    // stops it.
                    return true;
                  });
  }
  return matches;
}

// PoCL's cache for every test of this program and the programs it starts,
// set before the first OpenCL call and removed after the last.
class DeviceCacheEnvironment : public ::testing::Environment {
public:
  // A global environment's `SetUp` runs before any suite's `SetUpTestSuite` and its `TearDown`
  // after the last `TearDownTestSuite`, so the cache outlives the engine opened below.
  void SetUp() override { cache_ = std::make_unique<DeviceCache>(); }
  void TearDown() override { cache_.reset(); }

private:
  std::unique_ptr<DeviceCache> cache_;
};

// gtest takes ownership of the environment. Registering it at namespace scope applies it to every
// test in the binary.
[[maybe_unused]] ::testing::Environment *const deviceCache =
    ::testing::AddGlobalTestEnvironment(new DeviceCacheEnvironment);

class DeviceTest : public ::testing::Test {
protected:
  // One engine for the whole suite. `release` hands the pointer to a raw field, which
  // `TearDownTestSuite` deletes and clears.
  static void SetUpTestSuite() { engine_ = openClEngine().release(); }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  void SetUp() override {
    // With no device listed, every test of the fixture is skipped, so `device()` is only called
    // when at least one device exists.
    if (engine_->devices().empty()) {
      GTEST_SKIP() << "no OpenCL device on this machine";
    }
  }

  static std::unique_ptr<Device> device(DeviceOptions options = {}) {
    // By the parsing cases below, `{false, 0}` is what the word "0" means: the first device of any
    // type.
    return engine_->open(DeviceChoice{false, 0}, options);
  }

  static DeviceEngine *engine_;
};

DeviceEngine *DeviceTest::engine_ = nullptr;

// One device-against-CPU comparison. The range starts at `first` and holds `count` seeds or
// indices, judged with `mismatches` disagreements allowed.
struct SearchCase {
  std::string name;
  std::vector<SieveRow> rows;
  uint64_t first; // a seed, or an lcg48 index
  uint64_t count;
  bool lcg48 = false;
  std::size_t mismatches = 0;
};

// Rows are ordered for the same number of allowed mismatches the search will use.
std::vector<SieveRow> ordered(const std::vector<KnownBlock> &table,
                              std::size_t mismatches = 0) {
  return orderRows(sieveRows(table), mismatches);
}

// One block no draw gives its expected answer (bedrock above the floor),
// and one that every draw gives (bedrock at the bottom).
const KnownBlock kNever{{5, -58, 5}, 1};
const KnownBlock kAlways{{5, -64, 5}, 1};

// Takes the table by value and returns the copy with the block appended; the caller's table is
// unchanged.
std::vector<KnownBlock> with(std::vector<KnownBlock> table, KnownBlock block) {
  table.push_back(block);
  return table;
}

const std::vector<SearchCase> &searchCases() {
  // Built once on first use and shared by every test. The dense case must stay first and the rare
  // one second, because later tests pick them by position.
  static const std::vector<SearchCase> cases = [] {
    // `indexSeed` is the seed at this lcg48 index. Tables planted on it give the lcg48 cases a
    // seed to find.
    const uint64_t index = 123456789; // an lcg48 index with a planted floor
    const uint64_t indexSeed = lcg48Seed(index);
    // A table with a block flipped: the planted seed now disagrees once.
    std::vector<KnownBlock> flipped = plantedTable(10);
    // `expected` is 0 or 1, so subtracting from 1 flips the block's answer.
    flipped[4].expected = 1 - flipped[4].expected;
    // The edge ranges are exact. `UINT64_MAX - 199999` plus 200000 seeds ends on `UINT64_MAX`.
    // `kLcg48LastIndex - 299999` plus 300000 ends on the last index. "A short range mid-launch"
    // covers 13 seeds centred on `planted`.
    return std::vector<SearchCase>{
        {"dense: 1 planted row", ordered(plantedTable(1)), planted - 300000,
         600001},
        {"rare: 13 planted rows", ordered(plantedTable(13)), planted - 1000000,
         2000001},
        {"a floor patch of 40 blocks",
         ordered(floorPatch(planted, 3, -7, 8, 40)), planted - 500000, 1000001},
        {"ends at 2^64 - 1", ordered(plantedTable(1)), UINT64_MAX - 199999,
         200000},
        {"crosses 2^64 - 1", ordered(plantedTable(1)), UINT64_MAX - 99999,
         200000},
        {"lcg48 from index 0", ordered(plantedTable(1, indexSeed)), 0, 300000,
         true},
        {"lcg48 to index 2^48 - 1", ordered(plantedTable(1, indexSeed)),
         kLcg48LastIndex - 299999, 300000, true},
        {"lcg48 around a planted index", ordered(plantedTable(8, indexSeed)),
         index - 500000, 1000001, true},
        {"one mismatch allowed, a block flipped", ordered(flipped, 1),
         planted - 500000, 1000001, false, 1},
        {"two mismatches allowed", ordered(plantedTable(6), 2),
         planted - 200000, 400001, false, 2},
        {"a block no seed gives, one mismatch allowed",
         ordered(with(plantedTable(5), kNever), 1), planted - 300000, 600001,
         false, 1},
        {"a block every seed gives", ordered(with(plantedTable(2), kAlways)),
         planted - 300000, 600001},
        {"no seed passes", ordered(with(plantedTable(2), kNever)), 0, 100000},
        {"every seed passes", ordered({kAlways}), 7, 1000},
        {"a short range mid-launch", ordered(plantedTable(1)), planted - 7, 13},
    };
  }();
  return cases;
}

TEST_F(DeviceTest, FindsWhatTheCpuFindsInTheSameOrderWithEveryLaneWidth) {
  // Each lane width opens its own device, and every case runs on each one.
  for (const unsigned lanes : {1u, 8u, 16u}) {
    const std::unique_ptr<Device> on = device({.lanes = lanes});
    for (const SearchCase &c : searchCases()) {
      SCOPED_TRACE(c.name + ", " + std::to_string(lanes) + " lanes");
      const std::vector<uint64_t> expected =
          cpuMatches(c.rows, c.first, c.count, c.lcg48, c.mismatches);
      // For a table left to the CPU, the CPU must pass either none of the range or all of it; "no
      // seed passes" and "every seed passes" land here.
      if (searchTable(c.rows, c.mismatches).outlook !=
          TableOutlook::someSeeds) {
        // Left to the CPU: nothing for the device to judge.
        EXPECT_TRUE(expected.empty() || expected.size() == c.count);
        continue;
      }
      // Starting at 0 means a search that never reports progress fails the check below.
      uint128 done = 0;
      EXPECT_EQ(deviceMatches(*on, c.rows, c.first, c.count, c.lcg48,
                              c.mismatches, &done),
                expected);
      // Progress must end at exactly the range's size, with no seed skipped or counted twice.
      EXPECT_EQ(done, uint128{c.count});
    }
  }
}

TEST_F(DeviceTest, RunsALaunchAgainWhenItsMatchesOverflowTheRoom) {
  // Thousands of matches a launch, with room for one at first.
  const std::unique_ptr<Device> on = device({.room = 1});
  // The dense case's single planted row passes thousands of seeds in the range. Comparing with the
  // CPU shows that reruns lose or repeat none.
  const SearchCase &dense = searchCases().front();
  EXPECT_EQ(deviceMatches(*on, dense.rows, dense.first, dense.count, false, 0),
            cpuMatches(dense.rows, dense.first, dense.count, false, 0));
}

TEST_F(DeviceTest, StopsWhenTheMatchesAreRefused) {
  const std::unique_ptr<Device> on = device();
  const SearchCase &dense = searchCases().front();
  int launches = 0;
  // The rows go in without `searchTable`, and the range of 2^40 + 1 seeds cannot end on its own.
  // The callback accepts the first batch and refuses the second.
  on->search(
      dense.rows, 0, {.first = dense.first, .lastOffset = uint64_t{1} << 40},
      [&](const uint64_t *, std::size_t, uint128) { return ++launches < 2; });
  // Exactly two calls: no batch is handed over after a refusal.
  EXPECT_EQ(launches, 2);
}

TEST_F(DeviceTest, MeasuresASpeed) {
  const std::unique_ptr<Device> on = device();
  const SearchCase &rare = searchCases()[1];
  // Starting from seed 0 of the range space, the measured speed must exceed 1e5.
  EXPECT_GT(on->measureSpeed(rare.rows, 0, 0, SeedSpace::range, 0.2), 1e5);
  // From the last lcg48 indices, the calibration stops at the space's end.
  EXPECT_GT(on->measureSpeed(rare.rows, 0, kLcg48LastIndex - 1000,
                             SeedSpace::lcg48, 0.2),
            0);
}

TEST_F(DeviceTest, SaysWhatWasFoundWhenTheDeviceIsNotThere) {
  // `devices` itself is the first index past the last device, for both kinds of choice below.
  const std::size_t devices = engine_->devices().size();
  struct Missing {
    const char *name;
    DeviceChoice choice;
    const char *says;
  };
  const Missing cases[] = {
      {"an index past the last", {false, devices}, "no device"},
      {"a GPU past the last", {true, devices}, "no GPU"},
  };
  for (const Missing &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // `open` must throw. Reaching the next line means a device that does not exist was opened.
      engine_->open(c.choice, {});
      ADD_FAILURE() << "opened";
    } catch (const DeviceError &error) {
      const std::string what = error.what();
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      // How many devices of which type, then each: "1 OpenCL device found,
      // 1 cpu (0: cpu NAME)".
      const std::string counted =
          std::to_string(devices) +
          (devices == 1 ? " OpenCL device found, " : " OpenCL devices found, ");
      EXPECT_NE(what.find(counted), std::string::npos) << what;
      // The message goes on to list devices, starting with device 0.
      EXPECT_NE(what.find(" (0: "), std::string::npos) << what;
      // The whole message is one line, however many devices it lists.
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST_F(DeviceTest, AKernelThatDoesNotBuildIsOneLineWithTheLogApart) {
  try {
    // The kernel source is replaced by one that uses an undeclared identifier, so the build must
    // fail. `what()` stays one line naming the identifier, and the full compiler log goes to
    // `error.log`.
    device({.source = "__kernel void findMatches(__global uint *found) {\n"
                      "  found[0] = undeclared;\n}\n"});
    ADD_FAILURE() << "built";
  } catch (const DeviceError &error) {
    const std::string what = error.what();
    EXPECT_NE(what.find("did not build"), std::string::npos) << what;
    EXPECT_NE(what.find("undeclared"), std::string::npos) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    EXPECT_NE(error.log.find("undeclared"), std::string::npos) << error.log;
  }
}

TEST(DeviceChoiceTest, ReadsTheWordsOfDevice) {
  struct Case {
    const char *word;
    bool valid;
    DeviceChoice choice;
  };
  // "gpu" alone means GPU 0, and digits alone mean a device of any type. "99999999999999999999"
  // exceeds 2^64 - 1 (18446744073709551615), so it is refused, as are "gpu:", "gpu3", "", "-1",
  // "1x" and "cpu".
  const Case cases[] = {
      {"gpu", true, {true, 0}},   {"gpu:0", true, {true, 0}},
      {"gpu:3", true, {true, 3}}, {"0", true, {false, 0}},
      {"12", true, {false, 12}},  {"gpu:", false, {}},
      {"gpu3", false, {}},        {"", false, {}},
      {"-1", false, {}},          {"1x", false, {}},
      {"cpu", false, {}},         {"99999999999999999999", false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    const auto choice = deviceChoice(c.word);
    // `ASSERT` ends the test on a mismatch, so `choice->` below is never reached on an empty
    // optional.
    ASSERT_EQ(choice.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(choice->gpu, c.choice.gpu);
      EXPECT_EQ(choice->number, c.choice.number);
    }
  }
}

} // namespace

// seedsift-search --device, run as a user runs it: the same output and
// status as the CPU engine's (and seedsift's for the built-in table), and
// what it says when a device cannot search.
namespace {

// Paths of the built programs, given as macros when the tests are built.
const std::string searchProgram = SEEDSIFT_SEARCH_PROGRAM;
const std::string builtInProgram = SEEDSIFT_PROGRAM;

class DeviceProgram : public ::testing::Test {
protected:
  void SetUp() override {
    // An empty device list means nothing to compare against, so every test of the fixture is
    // skipped.
    if (run(shellWord(searchProgram) + " --device list").out.empty()) {
      GTEST_SKIP() << "no OpenCL device on this machine";
    }
  }

  static Outcome search(const std::string &arguments) {
    // Standard input comes from /dev/null, so the program cannot read the test runner's own input.
    return run(shellWord(searchProgram) + " " + arguments + " </dev/null");
  }
};

TEST_F(DeviceProgram, PrintsWhatTheCpuEnginePrints) {
  const uint64_t index = 123456789;
  const uint64_t indexSeed = lcg48Seed(index);
  std::vector<KnownBlock> flipped = plantedTable(10);
  flipped[4].expected = 1 - flipped[4].expected;
  const std::string p = std::to_string(planted);
  struct Case {
    const char *name;
    std::vector<KnownBlock> table; // none: the built-in one
    std::string range;
    bool matches = true; // some seeds of the range match
  };
  // The built-in case passes no range, so the program uses its own. "-2000000" and
  // "18446744073709551616" name the same start, 2^64 - 2000000, so the signed and unsigned
  // spellings cover one range. 281474976710655 is 2^48 - 1, the last lcg48 index.
  const Case cases[] = {
      {"the built-in table and range", {}, "", false},
      {"dense", plantedTable(1),
       "--first " + std::to_string(planted - 1500000) + " --last " +
           std::to_string(planted + 1500000)},
      {"rare", plantedTable(13),
       "--first " + std::to_string(planted - 2000000) + " --last " +
           std::to_string(planted + 2000000)},
      {"ends at 2^64 - 1", plantedTable(1), "--first -2000000 --last -1"},
      {"ends at 2^64 - 1, unsigned", plantedTable(1),
       "--first 18446744073707551616 --last 18446744073709551615"},
      {"crosses 2^64 - 1", plantedTable(1), "--first -1000000 --last 1000000"},
      {"lcg48 from index 0", plantedTable(1, indexSeed),
       "--space lcg48 --first 0 --last 2000000"},
      {"lcg48 to index 2^48 - 1", plantedTable(1, indexSeed),
       "--space lcg48 --first 281474974710655 --last 281474976710655"},
      {"lcg48 around a planted index", plantedTable(6, indexSeed),
       "--space lcg48 --first " + std::to_string(index - 1000000) + " --last " +
           std::to_string(index + 1000000)},
      {"a slice", plantedTable(2),
       "--first " + std::to_string(planted - 3000000) + " --last " +
           std::to_string(planted + 3000000) + " --slice 3/7"},
      {"one mismatch, a block flipped", flipped,
       "--mismatches 1 --first " + std::to_string(planted - 1000000) +
           " --last " + std::to_string(planted + 1000000)},
      {"a block no seed gives, one mismatch", with(plantedTable(1), kNever),
       "--mismatches 1 --first -1000000 --last 1000000"},
      {"no seed of the range passes", plantedTable(200),
       "--first 5000000000 --last 5001000000", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TableFile> file;
    std::string arguments = c.range;
    // An empty table stands for the built-in one, so no `--blocks` is passed.
    if (!c.table.empty()) {
      // The file lives until the end of the iteration, which covers both runs that read it.
      file = std::make_unique<TableFile>(tableText(c.table));
      arguments += " --blocks " + shellWord(file->path);
    }
    // The same arguments are run without a device and then on device 0. Output, error text and
    // status must all agree.
    const Outcome cpu = search(arguments);
    const Outcome device = search(arguments + " --device 0");
    EXPECT_EQ(device.status, 0) << device.err;
    EXPECT_EQ(device.status, cpu.status);
    EXPECT_EQ(device.out, cpu.out);
    EXPECT_EQ(device.err, cpu.err);
    // With the built-in table and range, the device's output must also equal what the plain
    // seedsift program prints.
    if (c.table.empty()) {
      EXPECT_EQ(device.out, run(shellWord(builtInProgram) + " </dev/null").out);
    }
    // Output is empty exactly for the cases marked as having no matching seed.
    EXPECT_EQ(cpu.out.empty(), !c.matches);
  }
  // A full disk stops the search as it stops the CPU's.
  const TableFile dense(tableText(plantedTable(1)));
  // Writes to /dev/full fail as on a full disk, so the search must stop with status 1 and say why.
  const Outcome full =
      search("--blocks " + shellWord(dense.path) +
             " --first 0 --last 2000000 --device 0 >/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write the results"), std::string::npos)
      << full.err;
}

TEST_F(DeviceProgram, ListsTheDevicesOneALine) {
  const Outcome list = search("--device list");
  EXPECT_EQ(list.status, 0);
  std::istringstream lines(list.out);
  int count = 0;
  // The line counter doubles as the index each line must start with. The regex then demands
  // exactly four tab-separated fields after it.
  for (std::string line; std::getline(lines, line); ++count) {
    // The word, the platform, the name, the type, the compute units.
    EXPECT_TRUE(std::regex_match(
        line, std::regex(std::to_string(count) +
                         "\t[^\t]+\t[^\t]+\t(gpu|cpu|accelerator|other)\t"
                         "[0-9]+ compute units")))
        << line;
  }
  EXPECT_GE(count, 1);
  // `--version` names both engines.
  EXPECT_NE(search("--version").out.find("engines=cpu,opencl"),
            std::string::npos);
}

TEST_F(DeviceProgram, RefusesWhatItCannotSearchOnInOneLine) {
  // A real one-seed file makes `--seeds` itself valid, so the only complaint left is pairing it
  // with `--device`.
  const TableFile seeds("5\n");
  const struct {
    const char *name;
    std::string arguments;
    const char *says;
  } cases[] = {
      {"not a device's word", "--device cpu0", "--device takes list, gpu"},
      {"no GPU", "--device gpu", "--device gpu: no GPU: "},
      {"a device past the last", "--device 99", "--device 99: no device 99"},
      {"a GPU past the last", "--device gpu:2", "no GPU 2: "},
      {"--verbose alone", "--verbose", "--verbose is an option of --device"},
      {"a list of seeds", "--device 0 --seeds " + shellWord(seeds.path),
       "--seeds and --device do not go together"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = search(c.arguments);
    // Every refusal exits with status 2, prints nothing on stdout and writes exactly one line on
    // stderr.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1)
        << outcome.err;
    // Where a message reports a missing device, it must say how many of each type were found.
    if (outcome.err.find(": no ") != std::string::npos) {
      // How many devices of which type were found, not "found 0".
      EXPECT_NE(outcome.err.find(" found, "), std::string::npos) << outcome.err;
    }
  }
}

TEST_F(DeviceProgram, AKernelThatDoesNotBuildIsOneLineAndTheLogWithVerbose) {
  const TableFile kernel("__kernel void findMatches(__global uint *found) {\n"
                         "  found[0] = undeclared_name;\n}\n");
  // `SEEDSIFT_DEVICE_KERNEL` is set for this one command only and points the program at the broken
  // kernel file.
  const std::string withKernel =
      "SEEDSIFT_DEVICE_KERNEL=" + shellWord(kernel.path) + " " +
      shellWord(searchProgram) + " --first 0 --last 100 --device 0";
  const Outcome brief = run(withKernel + " </dev/null");
  EXPECT_EQ(brief.status, 2);
  EXPECT_EQ(brief.out, "");
  // One line, whatever the device's compiler prints of its own.
  EXPECT_TRUE(std::regex_match(
      brief.err,
      std::regex("seedsift-search: error: --device 0: the search's kernel did "
                 "not build for [^\n]*undeclared_name[^\n]*--verbose shows the "
                 "compiler's log\\)\n")))
      << brief.err;
  // With `--verbose` the compiler's log follows the error, so there are more lines than in the
  // brief run, and the hint about `--verbose` is dropped.
  const Outcome verbose = run(withKernel + " --verbose </dev/null");
  EXPECT_EQ(verbose.status, 2);
  EXPECT_GT(std::count(verbose.err.begin(), verbose.err.end(), '\n'),
            std::count(brief.err.begin(), brief.err.end(), '\n'))
      << verbose.err;
  EXPECT_EQ(verbose.err.find("--verbose shows"), std::string::npos);
}

TEST_F(DeviceProgram, GivesTheSearchTimeOnTheDeviceAndTheFastest) {
  const TableFile table(tableText(plantedTable(13)));
  // 10^12 seeds on device 0 with one thread. The report must give the device's time and speed,
  // then end with a verdict naming the fastest choice.
  const Outcome estimate = search(
      "--blocks " + shellWord(table.path) +
      " --first 0 --last 1000000000000 --estimate --device 0 --threads 1");
  EXPECT_EQ(estimate.status, 0) << estimate.err;
  EXPECT_TRUE(std::regex_search(
      estimate.out, std::regex("\nsearch time on [^\n]+: [^\n]+ \\([0-9.e+]+ "
                               "seeds/s\\)\n")))
      << estimate.out;
  EXPECT_TRUE(std::regex_search(
      estimate.out, std::regex("\nverdict: [^\n]*\\. Fastest here: [^\n]+, "
                               "[^\n]+\n$")))
      << estimate.out;
}

// The program needs no OpenCL loader: it is not linked with one, and with
// the engine's library gone it still searches on the CPU and says in one
// line why a device cannot be used.
TEST(DeviceLoader, TheSearchRunsWithoutTheEngineOrTheLoader) {
  // `readelf -d` lists the dynamic section. Requiring some NEEDED entry first keeps an empty
  // listing from passing the libOpenCL check.
  const Outcome needed = run("readelf -d " + shellWord(searchProgram));
  ASSERT_EQ(needed.status, 0) << needed.err;
  EXPECT_NE(needed.out.find("(NEEDED)"), std::string::npos);
  EXPECT_EQ(needed.out.find("libOpenCL"), std::string::npos) << needed.out;

  // The copy runs from an empty directory, away from the files beside the built program.
  const TempDir alone;
  ASSERT_EQ(run("cp " + shellWord(searchProgram) + " " + shellWord(alone.path))
                .status,
            0);
  const std::string copy = shellWord(alone.path + "/seedsift-search");
  const Outcome cpu = run(copy + " --first 0 --last 100000 </dev/null");
  EXPECT_EQ(cpu.status, 0);
  // Without the engine, the CPU search prints what the original program prints.
  EXPECT_EQ(cpu.out,
            run(shellWord(searchProgram) + " --first 0 --last 100000").out);
  // --device list takes no other option.
  for (const char *arguments :
       {"--first 0 --last 100 --device 0", "--device list"}) {
    // Asking for a device, or for the list, must then fail with status 2 and one line saying the
    // OpenCL engine cannot be loaded.
    const Outcome refused = run(copy + " " + arguments + " </dev/null");
    EXPECT_EQ(refused.status, 2) << arguments;
    EXPECT_EQ(refused.out, "") << arguments;
    EXPECT_NE(refused.err.find("the OpenCL engine cannot be loaded: "),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1)
        << refused.err;
  }
}

} // namespace
