#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/FirmwareVersion.h"

using platform::FirmwareVersion;

// The firmware this package brings.
constexpr FirmwareVersion kPackageVersion = {6, 0, 0};

// Whether the version a device reports after its restart shows an upgrade: raised above the version
// first read in this run, comparing major, then minor, then patch. The patch number need not be
// the package's: the transfer sends the image without its last byte, the trailer's patch number,
// so a device that took every block reports the patch its flash held there (its old one, or 255
// for erased flash). With `packageVersionCounts`, reaching exactly the package's version counts
// too (a device that first reported a newer version than the package can be brought back).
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
