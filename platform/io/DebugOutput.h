#pragma once

#include <string_view>

namespace platform {

// The program's diagnostic channel: standard error, and only while switched on (the --debug
// option). Off by default, so an ordinary run prints nothing.
void SetDebugOutputEnabled(bool enabled);
bool DebugOutputEnabled();

// Writes text (no line ending added) when debugging output is on; does nothing otherwise. The
// trace shows paths and names from outside (a recording, a device): its line breaks ("\n" and
// "\r\n") stay, everything else a terminal could take as a command is escaped (PrintableText).
// Safe to call from any thread.
void WriteDebugOutput(std::string_view text);

}  // namespace platform
