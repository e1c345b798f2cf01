#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// How the program's own output (lists, checks, history) writes ids and versions: product ids as
// four lower-case hex digits ("0074"); versions as platform::VersionText writes them.

inline std::string HexId(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}
