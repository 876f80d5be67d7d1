// The device engine over OpenCL, with the Khronos C++ bindings. The kernel
// (device_search.cl, built into this library as text) is compiled for the
// device when it is opened, with the floor stream's constants and the lanes
// a work-item judges given as definitions.
//
// A search runs as a stream of launches, two in flight, so that the device
// never waits for the host: while one runs, the host sorts and hands over
// the matches of the one before. Each launch is sized from the time the
// last one took on the device, aiming at kLaunchSeconds.

#include "lib/device/opencl_engine.hpp"

#include "lib/device/device_search_source.hpp"
#include "lib/predicate/floor_stream.hpp"
#include "lib/reader/seed_space.hpp"
#include "lib/search/cpu_measure.hpp"

#define CL_HPP_ENABLE_EXCEPTIONS
#define CL_HPP_MINIMUM_OPENCL_VERSION 120
#define CL_HPP_TARGET_OPENCL_VERSION 120
#include <CL/opencl.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace seedsift {
namespace {

// A launch's time on the device that it is sized to reach: long enough
// that launching costs nothing, well below a display's watchdog (about 2 s).
constexpr double kLaunchSeconds = 0.25;

// The first launch, before any has been timed: a few milliseconds of work on
// the slowest device.
constexpr uint64_t kFirstLaunch = uint64_t{1} << 18;

// A launch's offsets are 32-bit numbers.
constexpr uint64_t kMostLaunch = uint64_t{1} << 32;

// The most matches a launch is sized to expect: the host keeps them while
// it sorts them.
constexpr uint64_t kMostLaunchMatches = uint64_t{1} << 22;

// Work-items are launched in groups of this many; those past the launch's
// seeds judge nothing.
constexpr uint64_t kGroup = 64;

// The OpenCL error `code` as its name, for the few a user may meet.
std::string errorName(cl_int code) {
  switch (code) {
  case CL_DEVICE_NOT_FOUND:
    return "no device found";
  case CL_OUT_OF_RESOURCES:
    return "out of resources";
  case CL_OUT_OF_HOST_MEMORY:
    return "out of host memory";
  case CL_MEM_OBJECT_ALLOCATION_FAILURE:
    return "cannot allocate device memory";
  case CL_INVALID_KERNEL_NAME:
    return "the kernel has no findMatches";
  default:
    return "error " + std::to_string(code);
  }
}

// A failed OpenCL call as one line.
DeviceError callError(const cl::Error &error) {
  return DeviceError(std::string("OpenCL: ") + error.what() +
                     " failed: " + errorName(error.err()));
}

std::string typeWord(cl_device_type type) {
  if ((type & CL_DEVICE_TYPE_GPU) != 0) {
    return "gpu";
  }
  if ((type & CL_DEVICE_TYPE_CPU) != 0) {
    return "cpu";
  }
  if ((type & CL_DEVICE_TYPE_ACCELERATOR) != 0) {
    return "accelerator";
  }
  return "other";
}

// A value OpenCL returns as a C string, without the terminating zero some
// implementations count in.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

struct Found {
  cl::Device device;
  DeviceInfo info;
};

// Every device of every platform; none when no platform is installed.
std::vector<Found> allDevices() {
  std::vector<cl::Platform> platforms;
  try {
    cl::Platform::get(&platforms);
  } catch (const cl::Error &error) {
    if (error.err() == -1001) { // CL_PLATFORM_NOT_FOUND_KHR: none installed
      return {};
    }
    throw callError(error);
  }
  std::vector<Found> found;
  for (const cl::Platform &platform : platforms) {
    std::vector<cl::Device> devices;
    try {
      platform.getDevices(CL_DEVICE_TYPE_ALL, &devices);
    } catch (const cl::Error &error) {
      if (error.err() == CL_DEVICE_NOT_FOUND) {
        continue;
      }
      throw callError(error);
    }
    for (const cl::Device &device : devices) {
      found.push_back(Found{
          device,
          DeviceInfo{.word = std::to_string(found.size()),
                     .platform = trimmed(platform.getInfo<CL_PLATFORM_NAME>()),
                     .name = trimmed(device.getInfo<CL_DEVICE_NAME>()),
                     .type = typeWord(device.getInfo<CL_DEVICE_TYPE>()),
                     .computeUnits =
                         device.getInfo<CL_DEVICE_MAX_COMPUTE_UNITS>()}});
    }
  }
  return found;
}

// The devices found, for a message: how many of which type, then each by
// its word: "2 OpenCL devices found, 1 gpu and 1 cpu (0: gpu NAME, 1: cpu
// NAME)".
std::string foundText(const std::vector<Found> &found) {
  if (found.empty()) {
    return "no OpenCL device was found";
  }
  // The types in the order they first come, each with its count.
  std::vector<std::pair<std::string, std::size_t>> types;
  for (const Found &one : found) {
    const auto known =
        std::find_if(types.begin(), types.end(), [&one](const auto &type) {
          return type.first == one.info.type;
        });
    if (known == types.end()) {
      types.emplace_back(one.info.type, 1);
    } else {
      ++known->second;
    }
  }
  std::string text = std::to_string(found.size()) + " OpenCL device" +
                     (found.size() == 1 ? "" : "s") + " found, ";
  for (std::size_t t = 0; t < types.size(); ++t) {
    text += (t == 0                  ? ""
             : t + 1 == types.size() ? " and "
                                     : ", ") +
            std::to_string(types[t].second) + " " + types[t].first;
  }
  text += " (";
  for (const Found &one : found) {
    text += (&one == &found.front() ? "" : ", ") + one.info.word + ": " +
            one.info.type + " " + one.info.name;
  }
  return text + ")";
}

std::string hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016" PRIX64 "UL", value);
  return text;
}

// The definitions the kernel is built with.
std::string buildOptions(unsigned lanes, bool constantRows) {
  std::string options =
      "-cl-std=CL1.2 -D LANES=" + std::to_string(lanes) +
      " -D ROWS_SPACE=" + (constantRows ? "__constant" : "__global");
  const std::pair<const char *, uint64_t> constants[] = {
      {"SEED_KEY", kSeedKey},
      {"SPLITMIX_GAMMA", kSplitMix64Gamma},
      {"SPLITMIX_MIX1", kSplitMix64Mix1},
      {"SPLITMIX_MIX2", kSplitMix64Mix2},
      {"FLOOR_STREAM_S0", kFloorStreamS0},
      {"FLOOR_STREAM_S1", kFloorStreamS1},
      {"LCG48_MULTIPLIER", kLcg48Multiplier},
      {"LCG48_INCREMENT", kLcg48Increment}};
  for (const auto &[name, value] : constants) {
    options += std::string(" -D ") + name + "=" + hex(value);
  }
  return options;
}

// The first line of a compiler's log that says what is wrong, for the one
// line a user sees.
std::string firstError(const std::string &log) {
  std::size_t start = 0;
  std::string first;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    end = end == std::string::npos ? log.size() : end;
    const std::string line = log.substr(start, end - start);
    if (line.find("error") != std::string::npos) {
      return line;
    }
    if (first.empty() && line.find_first_not_of(" \t\r") != std::string::npos) {
      first = line;
    }
    start = end + 1;
  }
  return first.empty() ? "the compiler gave no reason" : first;
}

// Standard error sent to /dev/null while it lives: some OpenCL compilers
// print their diagnostics there as well as into the build log, which the
// engine hands over whole (DeviceError::log).
class QuietStandardError {
public:
  QuietStandardError() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) {
      std::fflush(stderr);
      dup2(null, STDERR_FILENO);
    }
    if (null >= 0) {
      close(null);
    }
  }
  ~QuietStandardError() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietStandardError(const QuietStandardError &) = delete;
  QuietStandardError &operator=(const QuietStandardError &) = delete;

private:
  int saved_;
};

// The two words a row is judged by on the device: the position's hash, and
// the interval of the output's high word whose draws fail the row, its start
// in the high half and its length in the low (see device_search.cl). Every
// row rules some seeds out: 0 < limit < 2^24.
std::vector<cl_ulong> deviceRows(std::span<const SieveRow> rows) {
  std::vector<cl_ulong> words;
  words.reserve(2 * rows.size());
  for (const SieveRow &row : rows) {
    const uint64_t length = (uint64_t{1} << 32) - (row.limit << 8);
    const uint64_t start = row.flip != 0 ? 0 : row.limit << 8;
    words.push_back(row.hash);
    words.push_back(start << 32 | length);
  }
  return words;
}

class OpenClDevice final : public Device {
public:
  OpenClDevice(const Found &found, const DeviceOptions &options)
      : device_(found.device), info_(found.info),
        lanes_(options.lanes != 0    ? options.lanes
               : info_.type == "cpu" ? kCpuLanes
                                     : 1),
        room_(std::max<uint32_t>(options.room, 1)), headRows_(options.headRows),
        globalRows_(options.globalRows),
        source_(options.source.empty() ? std::string(kDeviceSearchSource)
                                       : options.source),
        constantBytes_(device_.getInfo<CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE>()),
        context_(device_),
        queue_(context_, device_, CL_QUEUE_PROFILING_ENABLE) {
    if (lanes_ != 1 && lanes_ != 8 && lanes_ != 16) {
      throw DeviceError("a work-item judges 1, 8 or 16 seeds, not " +
                        std::to_string(lanes_));
    }
    // Built now, so that a kernel the device cannot build is said before
    // anything is searched.
    kernel(true);
  }

  std::string name() const override { return info_.name; }
  unsigned lanes() const override { return lanes_; }

  void search(std::span<const SieveRow> rows, std::size_t allowed,
              const DeviceSeeds &seeds, const Device::Take &take) override {
    try {
      run(rows, allowed, seeds, take);
    } catch (const cl::Error &error) {
      throw callError(error);
    }
  }

  double measureSpeed(std::span<const SieveRow> rows, std::size_t allowed,
                      uint64_t from, SeedSpace space, double seconds) override {
    using Clock = std::chrono::steady_clock;
    // Timed from the end of the first launch, which warms the device up and
    // is short; over the whole search when there is no other. A device that
    // is this machine's processor is timed by the CPU time it had, as the
    // CPU engine is, so that the two compare on a busy machine too.
    Clock::time_point start = Clock::now();
    double cpuStart = processCpuSeconds();
    double cpu = 0;
    uint128 startDone = 0;
    uint128 done = 0;
    double elapsed = 0;
    bool first = true;
    // From the last lcg48 indices, the calibration stops at the space's end.
    const bool lcg48 = space == SeedSpace::lcg48;
    const DeviceSeeds seeds{.first = from,
                            .lastOffset =
                                lcg48 ? kLcg48LastIndex - from : ~uint64_t{0},
                            .space = space};
    search(rows, allowed, seeds,
           [&](const uint64_t *, std::size_t, uint128 now) {
             const Clock::time_point at = Clock::now();
             if (first && now < uint128{seeds.lastOffset} + 1) {
               first = false;
               start = at;
               cpuStart = processCpuSeconds();
               startDone = now;
               return true;
             }
             done = now;
             elapsed = std::chrono::duration<double>(at - start).count();
             cpu = processCpuSeconds() - cpuStart;
             return elapsed < seconds;
           });
    if (elapsed <= 0) {
      return 0;
    }
    const auto seedsDone = static_cast<double>(done - startDone);
    return info_.type == "cpu" ? CpuMeasure{.work = seedsDone,
                                            .cpuSeconds = cpu,
                                            .wallSeconds = elapsed,
                                            .threads = coresOnline()}
                                     .speed()
                               : seedsDone / elapsed;
  }

private:
  // Lanes a work-item judges on a CPU device (see docs/performance.md).
  static constexpr unsigned kCpuLanes = 16;

  struct Launch {
    uint64_t offset = 0; // of its first seed in the range
    uint64_t size = 0;   // seeds
    cl::Buffer found;
    cl::Buffer offsets;
    cl_uint foundHost = 0;
    std::vector<cl_uint> offsetsHost; // as many as `offsets` has room for
    cl::Event kernelDone;
    cl::Event read;
  };

  // The kernel built with rows in constant memory, or in global memory.
  cl::Kernel &kernel(bool constantRows) {
    cl::Kernel &kernel = constantRows ? constantKernel_ : globalKernel_;
    if (kernel() != nullptr) {
      return kernel;
    }
    try {
      cl::Program program(context_, source_);
      try {
        const QuietStandardError quiet;
        program.build({device_}, buildOptions(lanes_, constantRows).c_str());
      } catch (const cl::BuildError &error) {
        std::string log;
        for (const auto &[device, text] : error.getBuildLog()) {
          log += text;
        }
        throw DeviceError("the search's kernel did not build for " +
                              info_.name + ": " + firstError(log),
                          log);
      }
      kernel = cl::Kernel(program, "findMatches");
    } catch (const cl::Error &error) {
      throw callError(error);
    }
    return kernel;
  }

  void enqueue(Launch &launch, cl::Kernel &kernel, const cl::Buffer &rows,
               cl_uint rowCount, std::size_t allowed,
               const DeviceSeeds &seeds) {
    if (launch.offsetsHost.size() != room_) {
      launch.offsets =
          cl::Buffer(context_, CL_MEM_WRITE_ONLY, sizeof(cl_uint) * room_);
      launch.offsetsHost.resize(room_);
    }
    if (launch.found() == nullptr) {
      launch.found = cl::Buffer(context_, CL_MEM_READ_WRITE, sizeof(cl_uint));
    }
    queue_.enqueueFillBuffer(launch.found, cl_uint{0}, 0, sizeof(cl_uint));
    kernel.setArg(0, static_cast<cl_ulong>(seeds.first + launch.offset));
    kernel.setArg(1, static_cast<cl_ulong>(launch.size));
    kernel.setArg(
        2, static_cast<cl_uint>(seeds.space == SeedSpace::lcg48 ? 1 : 0));
    kernel.setArg(3, rows);
    kernel.setArg(4, rowCount);
    kernel.setArg(5, static_cast<cl_uint>(
                         std::min<std::size_t>(rowCount, allowed + headRows_)));
    kernel.setArg(6, static_cast<cl_uint>(allowed));
    kernel.setArg(7, launch.found);
    kernel.setArg(8, launch.offsets);
    kernel.setArg(9, static_cast<cl_uint>(room_));
    const uint64_t items = (launch.size + lanes_ - 1) / lanes_;
    queue_.enqueueNDRangeKernel(
        kernel, cl::NullRange,
        cl::NDRange((items + kGroup - 1) / kGroup * kGroup), cl::NullRange,
        nullptr, &launch.kernelDone);
    queue_.enqueueReadBuffer(launch.found, CL_FALSE, 0, sizeof(cl_uint),
                             &launch.foundHost);
    queue_.enqueueReadBuffer(launch.offsets, CL_FALSE, 0,
                             sizeof(cl_uint) * room_, launch.offsetsHost.data(),
                             nullptr, &launch.read);
    queue_.flush();
  }

  // The seconds the launch's kernel ran on the device.
  static double kernelSeconds(const Launch &launch) {
    const auto start =
        launch.kernelDone.getProfilingInfo<CL_PROFILING_COMMAND_START>();
    const auto end =
        launch.kernelDone.getProfilingInfo<CL_PROFILING_COMMAND_END>();
    return static_cast<double>(end - start) * 1e-9;
  }

  // The size of the launch after one of `size` seeds that took `seconds`
  // and matched `matches`.
  uint64_t nextSize(uint64_t size, double seconds, uint64_t matches) const {
    double next = seconds > 0
                      ? static_cast<double>(size) * kLaunchSeconds / seconds
                      : 2.0 * static_cast<double>(size);
    // Not more than sixteen times as long at once, nor more matches than the
    // host keeps.
    next = std::min(next, 16.0 * static_cast<double>(size));
    if (matches > 0) {
      next = std::min(next, static_cast<double>(size) *
                                static_cast<double>(kMostLaunchMatches) /
                                static_cast<double>(matches));
    }
    const double least = static_cast<double>(lanes_ * kGroup);
    next = std::clamp(next, least, static_cast<double>(kMostLaunch));
    return static_cast<uint64_t>(next) / (lanes_ * kGroup) * (lanes_ * kGroup);
  }

  void run(std::span<const SieveRow> rows, std::size_t allowed,
           const DeviceSeeds &seeds, const Device::Take &take) {
    const std::vector<cl_ulong> words = deviceRows(rows);
    const bool constantRows =
        !globalRows_ && sizeof(cl_ulong) * words.size() <= constantBytes_;
    cl::Kernel &searchKernel = kernel(constantRows);
    const cl::Buffer rowsBuffer(
        context_, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
        sizeof(cl_ulong) * words.size(), const_cast<cl_ulong *>(words.data()));
    const auto rowCount = static_cast<cl_uint>(rows.size());
    const uint128 total = uint128{seeds.lastOffset} + 1;
    uint128 next = 0; // the offset of the next launch's first seed
    uint64_t size = kFirstLaunch;
    std::deque<Launch> inFlight;
    std::vector<Launch> spare;
    std::vector<uint64_t> matches;
    // A launch's results are read into it: it stays where it is in
    // `inFlight` until they have arrived.
    const auto launchNext = [&] {
      if (spare.empty()) {
        inFlight.emplace_back();
      } else {
        inFlight.push_back(std::move(spare.back()));
        spare.pop_back();
      }
      Launch &launch = inFlight.back();
      launch.offset = static_cast<uint64_t>(next);
      launch.size =
          static_cast<uint64_t>(std::min<uint128>(size, total - next));
      next += launch.size;
      enqueue(launch, searchKernel, rowsBuffer, rowCount, allowed, seeds);
    };
    while (next < total && inFlight.size() < 2) {
      launchNext();
    }
    while (!inFlight.empty()) {
      Launch &launch = inFlight.front();
      launch.read.wait();
      if (launch.foundHost > launch.offsetsHost.size()) {
        // More matches than room: the launch again, with room for them all
        // (and for as many in every launch after it).
        queue_.finish();
        room_ = launch.foundHost;
        for (Launch &later : inFlight) {
          enqueue(later, searchKernel, rowsBuffer, rowCount, allowed, seeds);
        }
        queue_.finish();
      }
      size = nextSize(launch.size, kernelSeconds(launch), launch.foundHost);
      if (next < total) {
        // Queued before this launch's matches are handed over, so that the
        // device has the next one and the one after while the host works.
        launchNext();
      }
      std::sort(launch.offsetsHost.begin(),
                launch.offsetsHost.begin() + launch.foundHost);
      matches.resize(launch.foundHost);
      for (std::size_t i = 0; i < matches.size(); ++i) {
        const uint64_t at = seeds.first + launch.offset + launch.offsetsHost[i];
        matches[i] = seeds.space == SeedSpace::lcg48 ? lcg48Seed(at) : at;
      }
      const uint128 done = uint128{launch.offset} + launch.size;
      spare.push_back(std::move(inFlight.front()));
      inFlight.pop_front();
      if (!take(matches.data(), matches.size(), done)) {
        queue_.finish();
        return;
      }
    }
  }

  cl::Device device_;
  DeviceInfo info_;
  unsigned lanes_;
  uint32_t room_;
  std::size_t headRows_;
  bool globalRows_;
  std::string source_;
  cl_ulong constantBytes_;
  cl::Context context_;
  cl::CommandQueue queue_;
  cl::Kernel constantKernel_;
  cl::Kernel globalKernel_;
};

class OpenClEngine final : public DeviceEngine {
public:
  std::vector<DeviceInfo> devices() override {
    std::vector<DeviceInfo> infos;
    for (Found &found : listed()) {
      infos.push_back(found.info);
    }
    return infos;
  }

  std::unique_ptr<Device> open(const DeviceChoice &choice,
                               const DeviceOptions &options) override {
    const std::vector<Found> found = listed();
    uint64_t seen = 0;
    for (const Found &one : found) {
      if (choice.gpu && one.info.type != "gpu") {
        continue;
      }
      if (seen++ == choice.number) {
        try {
          return std::make_unique<OpenClDevice>(one, options);
        } catch (const cl::Error &error) {
          throw callError(error);
        }
      }
    }
    const std::string asked =
        choice.gpu
            ? (choice.number == 0 ? std::string("no GPU")
                                  : "no GPU " + std::to_string(choice.number))
            : "no device " + std::to_string(choice.number);
    throw DeviceError(asked + ": " + foundText(found));
  }

private:
  static std::vector<Found> listed() {
    try {
      return allDevices();
    } catch (const cl::Error &error) {
      throw callError(error);
    }
  }
};

} // namespace

std::unique_ptr<DeviceEngine> openClEngine() {
  return std::make_unique<OpenClEngine>();
}

} // namespace seedsift
