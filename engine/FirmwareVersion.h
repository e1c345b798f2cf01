#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/FirmwareVersion.h"

using platform::FirmwareVersion;

// The firmware this package brings.
constexpr FirmwareVersion kPackageVersion = {6, 0, 0};

// Whether the version a device reports after an upgrade shows that the image took. The image
// carries the package's version, so a device that took it reports exactly that: any other
// version, even one above the first, is not the firmware that was sent. The version must also be
// raised over the first one; with `packageVersionCounts`, reaching the package's version is enough
// (a device that reported a newer version than the package at first can be brought back).
constexpr bool IsVersionRaised(const FirmwareVersion& now, const FirmwareVersion& first,
                               const FirmwareVersion& packageVersion, bool packageVersionCounts) {
  return now == packageVersion && (now > first || packageVersionCounts);
}

// Bytes 4-7 of the first clean query response: major, minor, patch, model code.
using DeviceInfo = std::array<std::uint8_t, 4>;

constexpr std::size_t kDeviceInfoModelCode = 3;

// " %u.%u.%u" of a version, the way every screen shows one: the leading space belongs to it.
inline std::u16string FormatVersion(const FirmwareVersion& v) {
  const std::string text = " " + platform::VersionText(v);
  return std::u16string(text.begin(), text.end());
}
