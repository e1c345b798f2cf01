#pragma once

#include <optional>
#include <string>
#include <vector>

#include "EmulatedUsbDevice.h"

namespace usbdevice {

struct DeviceOptions {
  std::string socketPath;
  DeviceSettings settings;
};

// Reads the device program's command line (see Usage()). On failure returns nothing and sets
// `error`.
std::optional<DeviceOptions> ParseDeviceOptions(const std::vector<std::string>& args, std::string& error);

const char* Usage();

}  // namespace usbdevice
