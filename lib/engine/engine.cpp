/*
 * Chooses and runs a search engine: the CPU engine splits the seed source into chunks run by
 * threads, and the device engine sends tables that leave some seeds to an OpenCL device and every
 * other table to the CPU. openEngine picks one from the request's device word, which the
 * environment variable named kEngineOverride can replace, and search opens one per call and runs
 * it. Both report matches through calls.found and progress through calls.progress, and end as
 * done, stopped when found returns false, or cancelled when the cancel flag is set.
 */
#include "lib/engine/engine.hpp"

#include "lib/estimate/estimate.hpp"
#include "lib/search/runner.hpp"

#ifdef SEEDSIFT_OPENCL
#include "lib/device/device_loader.hpp"
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace seedsift {

namespace {

// Seeds searched at a time by one thread: a few milliseconds' work, so that
// handing chunks to threads and their results back costs next to nothing,
// and a stop or a cancellation waits for no more than that.
constexpr std::size_t kChunk = std::size_t{1} << 20;

// The engines this build holds; "opencl" only when built with SEEDSIFT_OPENCL.
constexpr const char *kEngineNames[] = {
    "cpu",
#ifdef SEEDSIFT_OPENCL
    "opencl",
#endif
};

// A null cancel pointer means the search cannot be cancelled.
bool cancelled(const SearchCalls &calls) {
  return calls.cancel != nullptr &&
         calls.cancel->load(std::memory_order_relaxed);
}

class CpuEngine final : public Engine {
public:
  std::string name() const override { return "cpu"; }

  SearchEnd search(const SearchRequest &request,
                   const SearchCalls &calls) override {
    const SearchTable &table = *request.table;
    const SeedSource &source = request.seeds;
    // Chunks of the source's seeds, by their offsets in it.
    const SeedChunks chunks{0, source.count, kChunk};
    // Holds one chunk's matches between its work and its take; a chunk cannot match more than its
    // kChunk seeds, so the buffer is never overrun.
    struct Slot {
      // Left uninitialised, its pages are never touched unless seeds
      // match, so a search of a rare table keeps little memory.
      std::unique_ptr<uint64_t[]> matches =
          std::make_unique_for_overwrite<uint64_t[]>(kChunk);
      std::size_t found = 0;
    };
    std::vector<Slot> slots(runSlots(request.threads));
    SearchEnd end = SearchEnd::done;
    runChunks(
        {.chunks = chunks.count(),
         .threads = request.threads,
         .work =
             [&](uint64_t chunk, std::size_t slot) {
               // Once cancelled, the remaining chunks judge no seeds and report none, so the run
               // drains quickly.
               slots[slot].found =
                   cancelled(calls)
                       ? 0
                       : findSourceMatches(source, chunks.start(chunk),
                                           chunks.length(chunk), table.judged,
                                           slots[slot].matches.get(),
                                           table.mismatches);
             },
         .take =
             [&](uint64_t, std::size_t slot) {
               // Cancellation is checked before any matches are handed over; returning false stops
               // runChunks.
               if (cancelled(calls)) {
                 end = SearchEnd::cancelled;
                 return false;
               }
               const Slot &taken = slots[slot];
               if (taken.found != 0 &&
                   !calls.found({taken.matches.get(), taken.found})) {
                 end = SearchEnd::stopped;
                 return false;
               }
               return true;
             },
         .waiting = calls.progress
                        ? std::function<void(uint64_t)>([&](uint64_t taken) {
                            // Progress is reported in seeds, converted from the count of chunks
                            // taken by chunks.before.
                            calls.progress(chunks.before(taken));
                          })
                        : nullptr});
    return end;
  }

  double measureSpeed(const SearchRequest &request, double seconds,
                      double *busy) override {
    const SearchTable &table = *request.table;
    return seedsift::measureSpeed(
        rangeKernel(request.seeds.space), table.judged,
        request.seeds.calibrationStart(), request.threads, seconds,
        table.mismatches, busy);
  }
};

// The device engine, loaded on first use; a DeviceError when it cannot be,
// or when this build has none.
DeviceEngine &loadedDeviceEngine() {
#ifdef SEEDSIFT_OPENCL
  return deviceEngine();
#else
  // Builds without OpenCL throw here, so listing devices and asking for one both end in a
  // DeviceError.
  throw DeviceError("built without the OpenCL engine (engines=cpu)");
#endif
}

// The text of the file at `path`, for a kernel given in place of the one
// built in.
std::string kernelFile(const char *path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // Only a file that cannot be opened fails here; an empty file passes with empty text, which
  // makes the device use its built-in kernel.
  if (!file) {
    throw DeviceError(std::string("SEEDSIFT_DEVICE_KERNEL: cannot read ") +
                      path);
  }
  return text.str();
}

class DeviceSearchEngine final : public Engine {
public:
  explicit DeviceSearchEngine(std::unique_ptr<Device> device)
      : device_(std::move(device)) {}

  std::string name() const override { return device_->name(); }

  SearchEnd search(const SearchRequest &request,
                   const SearchCalls &calls) override {
    const SearchTable &table = *request.table;
    // A table whose outlook is not someSeeds runs on a full CPU engine with the request's threads.
    if (table.outlook != TableOutlook::someSeeds) {
      // No work for a device: the CPU says which seeds the table leaves.
      return CpuEngine().search(request, calls);
    }
    const SeedSource &source = request.seeds;
    SearchEnd end = SearchEnd::done;
    // The device takes the last offset rather than a count: first 100 and count 5 give offsets 0
    // to 4, lastOffset 4.
    device_->search(
        table.telling, table.allowed,
        {.first = source.first,
         .lastOffset = static_cast<uint64_t>(source.count - 1),
         .space = source.space},
        [&](const uint64_t *matches, std::size_t count, uint128 done) {
          // Cancel is checked first, then matches are handed over, then `done`, the number of the
          // range's seeds finished, goes to progress.
          if (cancelled(calls)) {
            end = SearchEnd::cancelled;
            return false;
          }
          if (count != 0 && !calls.found({matches, count})) {
            end = SearchEnd::stopped;
            return false;
          }
          if (calls.progress) {
            calls.progress(done);
          }
          return true;
        });
    return end;
  }

  double measureSpeed(const SearchRequest &request, double seconds,
                      double *busy) override {
    const SearchTable &table = *request.table;
    if (table.outlook != TableOutlook::someSeeds) {
      // The CPU fallback is timed on a single thread, whatever the request asks.
      SearchRequest oneThread = request;
      oneThread.threads = 1;
      return CpuEngine().measureSpeed(oneThread, seconds, busy);
    }
    // A device measurement reports no busy share, so `busy` is set to zero.
    if (busy != nullptr) {
      *busy = 0;
    }
    return device_->measureSpeed(table.telling, table.allowed,
                                 request.seeds.calibrationStart(),
                                 request.seeds.space, seconds);
  }

private:
  std::unique_ptr<Device> device_;
};

// The device `request` asks for, or the override's; empty: the CPU.
std::string deviceAskedFor(const SearchRequest &request) {
  // An empty override counts as unset. "cpu" forces the CPU even when a device is asked for;
  // "opencl" keeps the asked device or takes device "0", the first listed; anything else throws.
  const char *forced = std::getenv(kEngineOverride);
  const std::string_view engine = forced != nullptr ? forced : "";
  if (engine.empty()) {
    return request.device;
  }
  if (engine == "cpu") {
    return {};
  }
  if (engine == "opencl") {
    return request.device.empty() ? "0" : request.device;
  }
  throw std::invalid_argument(std::string(kEngineOverride) +
                              " takes cpu or opencl, not '" +
                              printable(engine) + "'");
}

} // namespace

std::span<const char *const> engineNames() { return kEngineNames; }

std::unique_ptr<Engine> cpuEngine() { return std::make_unique<CpuEngine>(); }

std::unique_ptr<Engine> openEngine(const SearchRequest &request) {
  const std::string device = deviceAskedFor(request);
  if (device.empty()) {
    return cpuEngine();
  }
  // For example "gpu:1" is the second GPU and "2" the third device listed; "list" and other words
  // throw invalid_argument.
  const std::optional<DeviceChoice> choice = deviceChoice(device);
  if (!choice) {
    throw std::invalid_argument("no device is called '" + printable(device) +
                                "'");
  }
  DeviceOptions options = request.deviceOptions;
  // Read before the device is opened, because opening builds the kernel.
  if (const char *kernel = std::getenv("SEEDSIFT_DEVICE_KERNEL")) {
    options.source = kernelFile(kernel);
  }
  // Opening throws a DeviceError when no device matches the choice or the kernel does not build
  // for it.
  return std::make_unique<DeviceSearchEngine>(
      loadedDeviceEngine().open(*choice, options));
}

// Listing loads the device engine too, and throws as it does when the engine cannot be loaded.
std::vector<DeviceInfo> listDevices() { return loadedDeviceEngine().devices(); }

// Each call opens a fresh engine, so a device is opened and its kernel built for every search.
SearchEnd search(const SearchRequest &request, const SearchCalls &calls) {
  return openEngine(request)->search(request, calls);
}

} // namespace seedsift
