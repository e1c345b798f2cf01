#pragma once

#include <optional>
#include <string_view>

#include "engine/DeviceSummary.h"
#include "platform/text/JsonLine.h"

// Adds the member "device" of the result line and of `--check --json`: null when no supported
// device answered, else
//   {"group":"keyboard","product":"0074","path":"/dev/hidraw3","model":14,"version":"5.2.1"}
// (the product id as four lower-case hex digits, the path the device was opened by, the version
// read before any upgrade, or null when the device did not answer the query).
platform::JsonObjectWriter& AddDevice(platform::JsonObjectWriter& out, const std::optional<DeviceSummary>& device);

// The same members at the level of an object that holds them itself (a history entry), with the
// version under `versionKey`.
platform::JsonObjectWriter& AddDeviceMembers(platform::JsonObjectWriter& out, const DeviceSummary& device,
                                             std::string_view versionKey);
