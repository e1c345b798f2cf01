#pragma once

#include <cstddef>
#include <string>

namespace platform {

// A signal's name as kill(1) and the kernel's documentation write it: "SIGTERM", "SIGRTMIN+3".
// Writes at most `size` - 1 characters and a terminating zero into `out` and returns how many it
// wrote. Async-signal-safe: a signal handler may call it.
std::size_t SignalName(int signal, char* out, std::size_t size);

// The same as a string, for ordinary code.
std::string SignalName(int signal);

}  // namespace platform
