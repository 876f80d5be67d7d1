/*
 * Finds the device engine's shared library in the running program's own directory, opens it with
 * dlopen, looks up its entry function and takes ownership of the engine it returns. deviceEngine
 * keeps that engine in a function-local static, so the library is loaded on the first call that
 * succeeds; a call that throws leaves the next call to try again.
 */
#include "lib/device/device_loader.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace seedsift {
namespace {

// The directory of the running program.
std::string programDirectory() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from `length`; a failure (-1) or
  // an empty result falls back to the current directory.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) {
    return ".";
  }
  const std::string program(path, static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
  return slash == std::string::npos ? "." : program.substr(0, slash);
}

std::unique_ptr<DeviceEngine> loadEngine() {
  const std::string path = programDirectory() + "/" + kDeviceEngineLibrary;
  // RTLD_NOW makes a missing dependency, such as an absent OpenCL loader, fail here with dlerror's
  // reason rather than at the first call into the engine.
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *reason = dlerror();
    throw DeviceError("the OpenCL engine cannot be loaded: " +
                      std::string(reason != nullptr ? reason : path));
  }
  // The library stays loaded: the engine's code lives in it.
  using Entry = DeviceEngine *(*)();
  const auto entry =
      reinterpret_cast<Entry>(dlsym(library, kDeviceEngineEntry));
  if (entry == nullptr) {
    throw DeviceError("the OpenCL engine cannot be loaded: " + path +
                      " has no " + kDeviceEngineEntry);
  }
  // The engine comes from a released unique_ptr inside the library, and this unique_ptr deletes
  // it.
  return std::unique_ptr<DeviceEngine>(entry());
}

} // namespace

DeviceEngine &deviceEngine() {
  static const std::unique_ptr<DeviceEngine> engine = loadEngine();
  return *engine;
}

} // namespace seedsift
