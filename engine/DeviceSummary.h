#pragma once

#include <cstdint>
#include <string>

#include "engine/FirmwareVersion.h"

struct DeviceLink;

// The device a screen or an upgrade is about, as detection found it: the version is the one it
// reported before any upgrade.
struct DeviceSummary {
  bool groupB = false;  // false: keyboard (group A); true: mouse (group B)
  std::uint16_t productId = 0;
  std::string path;  // the interface path the device was opened by
  int modelCode = 0;
  FirmwareVersion version{};

  bool operator==(const DeviceSummary&) const = default;
};

// The device behind `link`, whose last reply is the query response that decided its screen.
// `groupB`: the link is the mouse group's.
DeviceSummary DeviceSummaryOf(const DeviceLink& link, bool groupB);
