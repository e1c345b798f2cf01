#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

// A firmware version as the devices report it: major, minor, patch. std::array compares
// element by element, which is exactly "major first, then minor, then patch". It lives in the
// platform layer because the frames, the engine and the simulated devices all carry one.
using FirmwareVersion = std::array<std::uint8_t, 3>;

// "5.2.1": how the program writes a version for scripts and logs.
inline std::string VersionText(const FirmwareVersion& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

}  // namespace platform
