// The search on an OpenCL device against the CPU's kernel, on the first
// device found (PoCL's CPU device where the machine has no GPU): the same
// seeds in the same order for every lane width a work-item can judge, with
// launches whose matches overflow their room, and the errors a user meets.

#include "tests/support/floor_patch.hpp"
#include "tests/support/run.hpp"

#include "lib/device/opencl_engine.hpp"
#include "lib/reader/seed_space.hpp"
#include "lib/search/search_kernel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace seedsift;

namespace {

// The CPU kernel's matches, in the order of the range.
std::vector<uint64_t> cpuMatches(std::span<const SieveRow> rows, uint64_t first,
                                 uint64_t count, bool lcg48,
                                 std::size_t mismatches) {
  std::vector<uint64_t> matches(count);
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
  const auto table = deviceTable(rows, mismatches);
  std::vector<uint64_t> matches;
  if (table) {
    device.search(table->rows, table->allowed,
                  {.first = first, .lastOffset = count - 1, .lcg48 = lcg48},
                  [&](const uint64_t *found, std::size_t n, uint128 now) {
                    matches.insert(matches.end(), found, found + n);
                    if (done != nullptr) {
                      *done = now;
                    }
                    return true;
                  });
  }
  return matches;
}

class DeviceTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    cache_ = new DeviceCache;
    engine_ = openClEngine().release();
    if (engine_->devices().empty()) {
      GTEST_SKIP() << "no OpenCL device on this machine";
    }
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
    delete cache_;
    cache_ = nullptr;
  }
  void SetUp() override {
    if (engine_->devices().empty()) {
      GTEST_SKIP() << "no OpenCL device on this machine";
    }
  }

  static std::unique_ptr<Device> device(DeviceOptions options = {}) {
    return engine_->open(DeviceChoice{false, 0}, options);
  }

  static DeviceCache *cache_;
  static DeviceEngine *engine_;
};

DeviceCache *DeviceTest::cache_ = nullptr;
DeviceEngine *DeviceTest::engine_ = nullptr;

struct SearchCase {
  std::string name;
  std::vector<SieveRow> rows;
  uint64_t first; // a seed, or an lcg48 index
  uint64_t count;
  bool lcg48 = false;
  std::size_t mismatches = 0;
};

std::vector<SieveRow> ordered(const std::vector<KnownBlock> &table,
                              std::size_t mismatches = 0) {
  return orderRows(sieveRows(table), mismatches);
}

// One block no draw gives its expected answer (bedrock above the floor),
// and one that every draw gives (bedrock at the bottom).
const KnownBlock kNever{{5, -58, 5}, 1};
const KnownBlock kAlways{{5, -64, 5}, 1};

std::vector<KnownBlock> with(std::vector<KnownBlock> table, KnownBlock block) {
  table.push_back(block);
  return table;
}

const std::vector<SearchCase> &searchCases() {
  static const std::vector<SearchCase> cases = [] {
    const uint64_t index = 123456789; // an lcg48 index with a planted floor
    const uint64_t indexSeed = lcg48Seed(index);
    // A table with a block flipped: the planted seed now disagrees once.
    std::vector<KnownBlock> flipped = plantedTable(10);
    flipped[4].expected = 1 - flipped[4].expected;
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
  for (const unsigned lanes : {1u, 8u, 16u}) {
    const std::unique_ptr<Device> on = device({.lanes = lanes});
    for (const SearchCase &c : searchCases()) {
      SCOPED_TRACE(c.name + ", " + std::to_string(lanes) + " lanes");
      const std::vector<uint64_t> expected =
          cpuMatches(c.rows, c.first, c.count, c.lcg48, c.mismatches);
      if (!deviceTable(c.rows, c.mismatches)) {
        // Left to the CPU: nothing for the device to judge.
        EXPECT_TRUE(expected.empty() || expected.size() == c.count);
        continue;
      }
      uint128 done = 0;
      EXPECT_EQ(deviceMatches(*on, c.rows, c.first, c.count, c.lcg48,
                              c.mismatches, &done),
                expected);
      EXPECT_EQ(done, uint128{c.count});
    }
  }
}

TEST_F(DeviceTest, RunsALaunchAgainWhenItsMatchesOverflowTheRoom) {
  // Thousands of matches a launch, with room for one at first.
  const std::unique_ptr<Device> on = device({.room = 1});
  const SearchCase &dense = searchCases().front();
  EXPECT_EQ(deviceMatches(*on, dense.rows, dense.first, dense.count, false, 0),
            cpuMatches(dense.rows, dense.first, dense.count, false, 0));
}

TEST_F(DeviceTest, StopsWhenTheMatchesAreRefused) {
  const std::unique_ptr<Device> on = device();
  const SearchCase &dense = searchCases().front();
  int launches = 0;
  on->search(
      dense.rows, 0, {.first = dense.first, .lastOffset = uint64_t{1} << 40},
      [&](const uint64_t *, std::size_t, uint128) { return ++launches < 2; });
  EXPECT_EQ(launches, 2);
}

TEST_F(DeviceTest, MeasuresASpeed) {
  const std::unique_ptr<Device> on = device();
  const SearchCase &rare = searchCases()[1];
  EXPECT_GT(on->measureSpeed(rare.rows, 0, 0, false, 0.2), 1e5);
  // From the last lcg48 indices, the calibration stops at the space's end.
  EXPECT_GT(on->measureSpeed(rare.rows, 0, kLcg48LastIndex - 1000, true, 0.2),
            0);
}

TEST_F(DeviceTest, SaysWhatWasFoundWhenTheDeviceIsNotThere) {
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
      engine_->open(c.choice, {});
      ADD_FAILURE() << "opened";
    } catch (const DeviceError &error) {
      const std::string what = error.what();
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_NE(what.find("found 0 ("), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST_F(DeviceTest, AKernelThatDoesNotBuildIsOneLineWithTheLogApart) {
  try {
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
    ASSERT_EQ(choice.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(choice->gpu, c.choice.gpu);
      EXPECT_EQ(choice->number, c.choice.number);
    }
  }
}

} // namespace
