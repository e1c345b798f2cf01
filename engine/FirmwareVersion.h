#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/FirmwareVersion.h"

using platform::FirmwareVersion;

// The firmware this package brings.
constexpr FirmwareVersion kPackageVersion = {6, 0, 0};

// Whether the version a device reports after an upgrade counts as raised over the version it
// first reported. With `packageVersionCounts`, reaching exactly the package's version counts too
// (a device that reported a newer version than the package at first can be brought back).
constexpr bool IsVersionRaised(const FirmwareVersion& now, const FirmwareVersion& first,
                               const FirmwareVersion& packageVersion, bool packageVersionCounts) {
  return now > first || (packageVersionCounts && now == packageVersion);
}

// Bytes 4-7 of the first clean query response: major, minor, patch, model code.
using DeviceInfo = std::array<std::uint8_t, 4>;

constexpr std::size_t kDeviceInfoModelCode = 3;

// " %u.%u.%u" of a version, the way every screen shows one: the leading space belongs to it.
inline std::u16string FormatVersion(const FirmwareVersion& v) {
  const std::string text = " " + platform::VersionText(v);
  return std::u16string(text.begin(), text.end());
}
