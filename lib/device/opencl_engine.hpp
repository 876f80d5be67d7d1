// The device engine over OpenCL: every device of every installed platform.
#pragma once

#include "lib/device/device_engine.hpp"

#include <memory>

namespace seedsift {

std::unique_ptr<DeviceEngine> openClEngine();

} // namespace seedsift
