// The search as a library call: what every front end gets from openEngine,
// held to seedsift.cpp's own predicate seed by seed; stopping, cancelling,
// progress and the engine override.

#include "tests/support/floor_patch.hpp"

#include "lib/engine/engine.hpp"
#include "lib/reader/seed_space.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace seedsift;

namespace {

// A table of two blocks of the planted seed's floor, which about one seed
// in 25 passes; with one disagreement allowed, most do.
const std::vector<KnownBlock> &denseTable() {
  static const std::vector<KnownBlock> table = plantedTable(2);
  return table;
}

// Sets an environment variable for the test's length.
class ScopedVariable {
public:
  ScopedVariable(const char *name, const char *value) : name_(name) {
    setenv(name, value, 1);
  }
  ~ScopedVariable() { unsetenv(name_); }
  ScopedVariable(const ScopedVariable &) = delete;
  ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
  const char *name_;
};

// Every seed the request's engine hands over, in the order handed.
std::vector<uint64_t> searched(const SearchRequest &request,
                               SearchEnd *end = nullptr) {
  std::vector<uint64_t> seeds;
  const SearchEnd ended = openEngine(request)->search(
      request, {.found = [&](std::span<const uint64_t> found) {
        seeds.insert(seeds.end(), found.begin(), found.end());
        return true;
      }});
  if (end != nullptr) {
    *end = ended;
  }
  return seeds;
}

// The seeds of `seeds` within `mismatches` disagreements, by seedsift.cpp.
std::vector<uint64_t> expectedOf(const std::vector<uint64_t> &seeds,
                                 std::size_t mismatches) {
  std::vector<uint64_t> passing;
  for (const uint64_t seed : seeds) {
    if (disagreements(seed, denseTable()) <= mismatches) {
      passing.push_back(seed);
    }
  }
  return passing;
}

TEST(Engine, HandsOverWhatTheProgramsPredicatePassesInTheSourcesOrder) {
  // Two chunks and a part, so that chunks meet and threads race.
  constexpr uint64_t kCount = 2 * (uint64_t{1} << 20) + 12345;
  std::vector<uint64_t> listed;
  for (uint64_t i = 0; i < kCount; ++i) {
    listed.push_back(i * 0x9E3779B97F4A7C15u); // scattered, unsorted
  }
  struct Case {
    const char *name;
    SeedSource source;
    std::vector<uint64_t> seeds; // the source's seeds, in its order
  };
  std::vector<Case> cases;
  {
    std::vector<uint64_t> wrapping; // from 2^64 - 1000 on past 0
    std::vector<uint64_t> lcg48;
    for (uint64_t i = 0; i < kCount; ++i) {
      wrapping.push_back(~uint64_t{0} - 999 + i);
      lcg48.push_back(lcg48Seed(kLcg48LastIndex - kCount + 1 + i));
    }
    cases.push_back({"a range past 2^64 - 1",
                     {.first = ~uint64_t{0} - 999, .count = kCount},
                     wrapping});
    cases.push_back({"the lcg48 space's last indices",
                     {.space = SeedSpace::lcg48,
                      .first = kLcg48LastIndex - kCount + 1,
                      .count = kCount},
                     lcg48});
    cases.push_back({"a list", SeedSource::listed(listed), listed});
  }
  for (const Case &c : cases) {
    for (const std::size_t mismatches : {0, 1}) {
      const SearchTable table =
          searchTable(sieveRows(denseTable()), mismatches);
      const std::vector<uint64_t> expected = expectedOf(c.seeds, mismatches);
      ASSERT_FALSE(expected.empty()) << c.name;
      for (const unsigned threads : {1u, 2u}) {
        SearchEnd end{};
        EXPECT_EQ(
            searched({.table = &table, .seeds = c.source, .threads = threads},
                     &end),
            expected)
            << c.name << ", " << mismatches << " allowed, " << threads
            << " threads";
        EXPECT_EQ(end, SearchEnd::done) << c.name;
      }
    }
  }
}

TEST(Engine, StopsWhenTheSeedsAreRefused) {
  const SearchTable table = searchTable(sieveRows(denseTable()), 0);
  const SearchRequest request{.table = &table,
                              .seeds = {.first = 0, .count = uint64_t{1} << 40},
                              .threads = 2};
  int calls = 0;
  const SearchEnd end = openEngine(request)->search(
      request,
      {.found = [&](std::span<const uint64_t>) { return ++calls < 3; }});
  EXPECT_EQ(end, SearchEnd::stopped);
  EXPECT_EQ(calls, 3);
}

TEST(Engine, StopsWhenCancelledFromAnotherThread) {
  const SearchTable table = searchTable(sieveRows(denseTable()), 0);
  for (const unsigned threads : {1u, 2u}) {
    // 2^40 seeds: hours, unless the cancellation is honoured.
    const SearchRequest request{
        .table = &table,
        .seeds = {.first = 0, .count = uint64_t{1} << 40},
        .threads = threads};
    std::atomic<bool> cancel = false;
    uint128 lastDone = 0;
    std::thread canceller([&cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancel = true;
    });
    const SearchEnd end = openEngine(request)->search(
        request, {.found = [](std::span<const uint64_t>) { return true; },
                  .progress = [&](uint128 done) { lastDone = done; },
                  .cancel = &cancel});
    canceller.join();
    EXPECT_EQ(end, SearchEnd::cancelled) << threads << " threads";
    EXPECT_LT(lastDone, request.seeds.count) << threads << " threads";
  }
}

TEST(Engine, ReportsProgressInOrderUpToTheWhole) {
  const SearchTable table = searchTable(sieveRows(denseTable()), 0);
  const SearchRequest request{
      .table = &table,
      .seeds = {.first = 5, .count = 5 * (uint64_t{1} << 20) + 7},
      .threads = 2};
  std::vector<uint128> reports;
  openEngine(request)->search(
      request, {.found = [](std::span<const uint64_t>) { return true; },
                .progress = [&](uint128 done) { reports.push_back(done); }});
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), request.seeds.count);
}

TEST(Engine, ListsTheCpuFirstAndHonoursTheOverride) {
  ASSERT_FALSE(engineNames().empty());
  EXPECT_EQ(std::string(engineNames().front()), "cpu");

  const SearchTable table = searchTable(sieveRows(denseTable()), 0);
  const SearchRequest onDevice{.table = &table,
                               .seeds = {.first = 0, .count = 100000},
                               .device = "gpu:12345"};
  {
    // Forced onto the CPU, a device that is not there is never opened.
    const ScopedVariable forced(kEngineOverride, "cpu");
    EXPECT_EQ(openEngine(onDevice)->name(), "cpu");
    EXPECT_EQ(searched(onDevice),
              searched({.table = &table, .seeds = onDevice.seeds}));
  }
  {
    const ScopedVariable forced(kEngineOverride, "quantum");
    EXPECT_THROW(openEngine(onDevice), std::invalid_argument);
  }
  // Without the override, the device asked for is opened, and is not there.
  EXPECT_THROW(openEngine(onDevice), DeviceError);
}

} // namespace
