// The OpenCL engine as a library loaded at run time: its one entry point,
// looked up by name (kDeviceEngineEntry).

#include "lib/device/device_loader.hpp"
#include "lib/device/opencl_engine.hpp"

extern "C" __attribute__((visibility("default"))) seedsift::DeviceEngine *
seedsiftDeviceEngine() {
  return seedsift::openClEngine().release();
}
