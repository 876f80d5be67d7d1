// The option --device of the programs that search on an OpenCL device.
#pragma once

#include "lib/device/device_engine.hpp"
#include "programs/options.hpp"

#include <string>

namespace seedsift {

// The option --device, a device's word, stored into `device`; with `list`,
// the word "list" too, which lists the devices.
inline void addDeviceOption(CLI::App *app, std::string *device, bool list) {
  app->add_option_function<std::string>(
         "--device",
         [device, list](const std::string &value) {
           if (!(list && value == "list") && !deviceChoice(value)) {
             throw UsageError(
                 std::string("--device takes ") +
                 (list ? "list, gpu, gpu:K or a device's number from --device "
                         "list"
                       : "gpu, gpu:K or a device's number from "
                         "seedsift-search --device list") +
                 ", not '" + printable(value) + "'");
           }
           *device = value;
         },
         list ? "Search on an OpenCL device: gpu, gpu:K, N; list them: list"
              : "Search on an OpenCL device: gpu, gpu:K, N")
      ->type_name("WORD")
      ->group("Search");
}

} // namespace seedsift
