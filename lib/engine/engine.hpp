// The search as one call for every front end: a request goes in, the
// matching seeds come out in the order of the seeds through a callback, and
// progress and cancellation are part of the call. Two engines run it: the
// CPU's (the vector kernel on a runner of threads) and an OpenCL device's
// (loaded when a device is asked for). The engines this build has are
// listed in one place, engineNames().
//
// Nothing here prints or exits: errors are exceptions (DeviceError for a
// device that cannot be used, std::invalid_argument for a bad override).
#pragma once

#include "lib/device/device_engine.hpp"
#include "lib/search/search_table.hpp"
#include "lib/search/seed_source.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace seedsift {

struct SearchRequest {
  const SearchTable *table = nullptr;
  SeedSource seeds;
  unsigned threads = 1; // the CPU engine's
  // Empty: the CPU. Else the device, as --device names it: gpu, gpu:K or N.
  std::string device = {};
  DeviceOptions deviceOptions = {};
};

// What a search tells its caller, always on the calling thread.
struct SearchCalls {
  // The next seeds that match, in the order of the source; returning false
  // stops the search (a failed write, say).
  std::function<bool(std::span<const uint64_t> seeds)> found = nullptr;
  // How many seeds of the source are done: after each piece of work and
  // about four times a second while waiting. Without it, a search on one
  // CPU thread runs on the calling thread alone.
  std::function<void(uint128 done)> progress = nullptr;
  // Set from any thread to stop the search; it stops within about 100 ms
  // on the CPU, and after the launch in flight on a device.
  const std::atomic<bool> *cancel = nullptr;
};

enum class SearchEnd {
  done,      // every seed of the source was searched
  stopped,   // `found` returned false
  cancelled, // `cancel` was set
};

class Engine {
public:
  virtual ~Engine() = default;

  // "cpu", or the device's name.
  virtual std::string name() const = 0;

  // Searches the request's seeds. A device that fails mid-search throws a
  // DeviceError; what `found` was given until then is the source's matches
  // up to there, in order.
  virtual SearchEnd search(const SearchRequest &request,
                           const SearchCalls &calls) = 0;

  // Seeds a second of a short search of the request's table in its space,
  // lasting about `seconds`: on the CPU, that of this machine idle, from the
  // CPU time the threads had; `busy`, when given, is set to the share of the
  // cores' time that other work took meanwhile (0 where not measured).
  virtual double measureSpeed(const SearchRequest &request, double seconds,
                              double *busy = nullptr) = 0;
};

// The engines this build has, as --version names them: "cpu", then
// "opencl" where the device engine was built.
std::span<const char *const> engineNames();

// The environment variable that forces an engine, for tests and
// benchmarks: "cpu" searches on the CPU even when a device is asked for,
// "opencl" on the device asked for, or device 0 when none is.
inline constexpr const char *kEngineOverride = "SEEDSIFT_ENGINE";

// The engine that runs `request`: the device's when one is asked for and the
// table leaves it work (a table that leaves every seed or none is the CPU's),
// else the CPU's. Opening a device compiles its kernel; a DeviceError says
// why it cannot be used. A kernel of one's own, for work on it without a
// build, is read from the file SEEDSIFT_DEVICE_KERNEL names.
std::unique_ptr<Engine> openEngine(const SearchRequest &request);

// The devices an engine can open, in the order their words count; a
// DeviceError when the device engine cannot be loaded.
std::vector<DeviceInfo> listDevices();

// The CPU's engine, whatever the request and the override say: for
// measuring it beside a device.
std::unique_ptr<Engine> cpuEngine();

// openEngine(request)->search(request, calls).
SearchEnd search(const SearchRequest &request, const SearchCalls &calls);

} // namespace seedsift
