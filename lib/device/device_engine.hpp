// The search on an OpenCL device (a GPU, or a CPU through an OpenCL
// implementation): the devices found, one opened for a search, and the
// search itself, launch after launch, its matches handed back in the order
// of the range. The engine lives in a library of its own, loaded when a
// device is asked for (see device_loader.hpp), so that the search runs on a
// machine without an OpenCL loader.
#pragma once

#include "lib/reader/known_blocks.hpp"
#include "lib/reader/seed_space.hpp"
#include "lib/search/search_kernel.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace seedsift {

// What `--device` takes, other than "list": "gpu" the first GPU, "gpu:K"
// the K-th GPU (from 0), a number N the device of that index in the list.
struct DeviceChoice {
  bool gpu;        // among the GPUs, else among all devices
  uint64_t number; // the index among them
};

// The choice `word` names, or nothing when it names none.
inline std::optional<DeviceChoice> deviceChoice(std::string_view word) {
  const bool gpu = word.starts_with("gpu");
  if (gpu) {
    word.remove_prefix(3);
    if (word.empty()) {
      return DeviceChoice{true, 0};
    }
    if (!word.starts_with(':')) {
      return std::nullopt;
    }
    word.remove_prefix(1);
  }
  uint64_t number = 0;
  const auto [end, error] =
      std::from_chars(word.data(), word.data() + word.size(), number);
  if (word.empty() || error != std::errc{} ||
      end != word.data() + word.size()) {
    return std::nullopt;
  }
  return DeviceChoice{gpu, number};
}

// A device that is not there or cannot search, or an OpenCL call that
// failed: `what()` is one line for the user; `log` holds a compiler's full
// log when the kernel did not build for the device.
struct DeviceError : std::runtime_error {
  explicit DeviceError(const std::string &what, std::string log = {})
      : std::runtime_error(what), log(std::move(log)) {}
  std::string log;
};

// A device as `--device list` shows it.
struct DeviceInfo {
  std::string word;     // what --device takes to choose it: its index
  std::string platform; // the OpenCL platform's name
  std::string name;
  std::string type; // "gpu", "cpu", "accelerator" or "other"
  unsigned computeUnits;
};

// How an opened device searches. The defaults are what a search uses; the
// tests narrow them.
struct DeviceOptions {
  // Seeds a work-item judges: 1, 8 or 16; 0 chooses by the device's type
  // (one on a GPU, vectors on a CPU).
  unsigned lanes = 0;
  // Room for the matches of one launch at first; a launch with more is run
  // again with room for all of them.
  uint32_t room = uint32_t{1} << 16;
  // Rows judged for every seed before any seed is let go (more when more
  // disagreements are allowed): on a GPU a group of seeds runs as long as
  // its slowest, which judges about three rows anyway.
  unsigned headRows = 3;
  // Rows kept in global memory even when they fit in constant memory.
  bool globalRows = false;
  // The kernel's source; empty: the one built into the engine.
  std::string source = {};
};

// The seeds one search runs through: a range of seeds, or of lcg48 indices
// (a device searches no list).
struct DeviceSeeds {
  uint64_t first;
  uint64_t lastOffset; // the range holds lastOffset + 1 seeds (up to 2^64)
  SeedSpace space = SeedSpace::range;
};

class Device {
public:
  virtual ~Device() = default;

  // The device's name, as the estimate and messages call it.
  virtual std::string name() const = 0;

  // The seeds a work-item judges here.
  virtual unsigned lanes() const = 0;

  // Searches `seeds` against `rows` (in the order to judge them, each one
  // that rules some seeds out and some in) with `allowed` disagreements, and
  // hands the matching seeds to `take`, launch after launch, in the order of
  // the range. `take(seeds, count, done)` is told how many seeds of the
  // range are done with these; returning false stops the search.
  using Take = std::function<bool(const uint64_t *matches, std::size_t count,
                                  uint128 done)>;
  virtual void search(std::span<const SieveRow> rows, std::size_t allowed,
                      const DeviceSeeds &seeds, const Take &take) = 0;

  // Seeds a second of a search of `rows` from `first` lasting about
  // `seconds`.
  virtual double measureSpeed(std::span<const SieveRow> rows,
                              std::size_t allowed, uint64_t first,
                              SeedSpace space, double seconds) = 0;
};

class DeviceEngine {
public:
  virtual ~DeviceEngine() = default;

  // Every device of every platform, in the order their words count.
  virtual std::vector<DeviceInfo> devices() = 0;

  // The device `choice` names. A DeviceError names what was
  // found when there is no such device, and carries the compiler's log when
  // the kernel does not build for it.
  virtual std::unique_ptr<Device> open(const DeviceChoice &choice,
                                       const DeviceOptions &options) = 0;
};

} // namespace seedsift
