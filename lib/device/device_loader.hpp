// Loading the device engine when a device is asked for. The engine is a
// library of its own beside the program (kDeviceEngineLibrary), linked with
// the OpenCL loader; the program itself is not, so it starts and searches on
// the CPU where no loader is installed.
#pragma once

#include "lib/device/device_engine.hpp"

#include <memory>

namespace seedsift {

// The engine's file, looked for in the running program's own directory.
inline constexpr const char *kDeviceEngineLibrary = "libseedsift-opencl.so";

// The function the library holds, which returns a new engine.
inline constexpr const char *kDeviceEngineEntry = "seedsiftDeviceEngine";

// The engine, loaded once and kept for the program's life; a DeviceError
// when it cannot be loaded, naming the file and the reason (a missing
// OpenCL loader among them).
DeviceEngine &deviceEngine();

} // namespace seedsift
