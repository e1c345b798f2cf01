#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

// The leak checker's options for a child program that starts SDL's video drivers. What those
// keep to the end of the process is suppressed by library name, but with the fast unwinder an
// allocation made in a module loaded on demand shows no library to match; the full unwinder
// names the caller. (Outside the sanitizer builds the variable is read by nobody.)
inline std::string FullUnwindLeakOptions() {
  const char* current = std::getenv("LSAN_OPTIONS");
  return std::string("LSAN_OPTIONS=") + (current != nullptr ? current : "") + ":fast_unwind_on_malloc=0";
}

}  // namespace testsupport
