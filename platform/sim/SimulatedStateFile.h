#pragma once

#include <optional>
#include <string>

#include "platform/FirmwareVersion.h"

namespace platform {

// The file in which a simulated device keeps its firmware version from one run of the program to
// the next, as a real device keeps its flash: one line, "5.2.1". A run starts the device with the
// version the file holds and writes the new one when the device reprograms itself, so that a
// second run sees the upgraded device. Scripts and tests read and prepare it with `cat` and `echo`.
struct SimulatedState {
  std::optional<FirmwareVersion> version;  // empty: there is no file yet
  std::string error;                       // set when the file exists and cannot be read or understood
};

SimulatedState ReadSimulatedState(const std::string& path);

// Replaces the file's content with `version` (under a temporary name renamed into place, so that
// a reader never sees half a line). Returns an empty string, or the reason, naming the file.
std::string WriteSimulatedState(const std::string& path, const FirmwareVersion& version);

}  // namespace platform
