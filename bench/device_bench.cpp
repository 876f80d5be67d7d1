// Seeds a second of the search on the first OpenCL device (PoCL's CPU device
// where the machine has no GPU) for each lane width a work-item can judge,
// with the head of three rows judged without a branch or not at all, and
// with the rows in constant or in global memory; beside the CPU engine on
// as many threads as the machine has cores. All against the table the build
// is configured with, from seed 0.

#include "tests/support/run.hpp"
#include "tests/support/under_test.hpp"

#include "lib/device/opencl_engine.hpp"
#include "lib/predicate/block_facts.hpp"
#include "lib/search/runner.hpp"
#include "lib/search/search_kernel.hpp"
#include "lib/search/search_table.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using namespace seedsift;

namespace {

constexpr BlockFact facts[] = {SEEDSIFT_BLOCK_FACTS};

// Seeds an iteration searches: a few launches of the device.
constexpr uint64_t kSeeds = uint64_t{1} << 28;

std::vector<SieveRow> tableRows() {
  std::vector<SieveRow> rows;
  for (const BlockFact &fact : facts) {
    rows.push_back(sieveRow(fact.hash, fact.threshold, fact.expected));
  }
  return orderRows(rows);
}

void countSeeds(benchmark::State &state) {
  state.counters["seeds/s"] =
      benchmark::Counter(static_cast<double>(kSeeds),
                         benchmark::Counter::kIsIterationInvariantRate);
}

void onDevice(benchmark::State &state, DeviceOptions options) {
  static const DeviceCache cache;
  static const std::unique_ptr<DeviceEngine> engine = openClEngine();
  if (engine->devices().empty()) {
    state.SkipWithError("no OpenCL device");
    return;
  }
  const std::unique_ptr<Device> device = engine->open({false, 0}, options);
  const SearchTable table = searchTable(tableRows(), 0);
  uint64_t first = 0;
  for (auto _ : state) {
    std::size_t found = 0;
    device->search(table.telling, table.allowed,
                   {.first = first, .lastOffset = kSeeds - 1},
                   [&](const uint64_t *, std::size_t count, uint128) {
                     found += count;
                     return true;
                   });
    benchmark::DoNotOptimize(found);
    first += kSeeds;
  }
  state.SetLabel(device->name());
  countSeeds(state);
}

void onCores(benchmark::State &state) {
  const std::vector<SieveRow> rows = tableRows();
  const auto threads = static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN));
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<std::vector<uint64_t>> slots(runSlots(threads),
                                           std::vector<uint64_t>(kChunk));
  uint64_t first = 0;
  for (auto _ : state) {
    const SeedChunks chunks{first, kSeeds, kChunk};
    std::size_t found = 0;
    runChunks({.chunks = chunks.count(),
               .threads = threads,
               .work =
                   [&](uint64_t chunk, std::size_t slot) {
                     slots[slot][0] =
                         findMatches(chunks.start(chunk), chunks.length(chunk),
                                     rows, slots[slot].data() + 1);
                   },
               .take =
                   [&](uint64_t, std::size_t slot) {
                     found += slots[slot][0];
                     return true;
                   },
               .waiting = nullptr});
    benchmark::DoNotOptimize(found);
    first += kSeeds;
  }
  state.SetLabel(std::string(findMatchesTarget()) + ", " +
                 std::to_string(threads) + " threads");
  countSeeds(state);
}

BENCHMARK(onCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(onDevice, lanes_1, DeviceOptions{.lanes = 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(onDevice, lanes_8, DeviceOptions{.lanes = 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(onDevice, lanes_16, DeviceOptions{.lanes = 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(onDevice, lanes_16_no_head,
                  DeviceOptions{.lanes = 16, .headRows = 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(onDevice, lanes_1_no_head,
                  DeviceOptions{.lanes = 1, .headRows = 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(onDevice, lanes_16_global_rows,
                  DeviceOptions{.lanes = 16, .globalRows = true})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
