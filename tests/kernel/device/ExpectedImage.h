#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/SimulatedDevice.h"

namespace usbdevice {

// The bytes a device should have received once an upgrade's blocks are all in: the image the
// package carries for its model, from the first byte sent up to the last. The trailer's stamp
// differs from build to build, so its offset is given to be judged apart.
struct ExpectedImage {
  std::vector<std::uint8_t> bytes;
  std::size_t stampOffset = 0;  // 9 bytes of one stamp value from here
};

// Empty when the package has no image for the device (nothing should be sent at all).
std::optional<ExpectedImage> ExpectedImageFor(const platform::SimulatedDeviceConfig& device);

// "whole", "none", or what is wrong: "partial: 3200 of 8191 bytes", "differs at byte 77".
std::string JudgeImage(const std::vector<std::uint8_t>& received, const std::optional<ExpectedImage>& expected);

}  // namespace usbdevice
