#pragma once

#include <string>
#include <string_view>

#include "platform/HidSystem.h"

namespace platform {

// How the protocol trace and session recordings show what passed through the HID layer, so that
// a trace line and a recording line of the same exchange read alike.

// "00 13 01 ..." : every byte as two upper-case hex digits, separated by single spaces.
std::string HexBytes(const FeatureReport& report);

// Reads HexBytes' form back (either letter case). False unless it holds exactly 65 bytes.
bool ParseHexBytes(std::string_view text, FeatureReport& out);

// "ok" for 0, otherwise the system's text for the error code, in English whatever the language:
// recordings and traces are read by machines and developers.
std::string ErrorText(int error);

}  // namespace platform
