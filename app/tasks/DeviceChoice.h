#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hid/DeviceGroups.h"
#include "platform/HidSystem.h"

// Which of the present devices the program works on: every supported one for --list, the one
// --device names, or (without --device) the first one detection finds.

// A present protocol interface of a supported device.
struct SupportedInterface {
  platform::HidInterfaceInfo info;
  DeviceGroup group = DeviceGroup::A;
};

// The supported devices present, in the order the system lists them. Lists only; opens nothing.
std::vector<SupportedInterface> ListSupportedInterfaces(platform::HidSystem& system);

// The protocol interface `wanted` names: its path as listed, its device node ("/dev/hidraw5"),
// or the node of another interface of the same device. On failure `error` says why in one line.
struct ResolvedDevice {
  std::string path;  // empty on failure
  std::string error;
};
ResolvedDevice ResolveDevice(platform::HidSystem& system, const std::string& wanted);
