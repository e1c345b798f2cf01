#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/FirmwareVersion.h"
#include "platform/DeviceGroup.h"

struct DeviceLink;

// The device a screen, an upgrade or a check is about, as detection found it: the version is the
// one it reported before any upgrade. It is what the device objects of the JSON lines describe
// (app/outcome/DeviceJson.h).
struct DeviceSummary {
  platform::DeviceGroup group = platform::DeviceGroup::A;
  std::uint16_t productId = 0;
  std::string path;  // the interface path the device was opened by
  int modelCode = 0;
  std::optional<FirmwareVersion> version;  // empty: the device did not answer the version query

  bool operator==(const DeviceSummary&) const = default;
};

// The device behind `link`, whose last reply is the query response that decided its screen.
// `group`: the group whose link it is.
DeviceSummary DeviceSummaryOf(const DeviceLink& link, platform::DeviceGroup group);
