#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

// How the program's own output (lists, checks, history) writes ids and versions: product ids as
// four lower-case hex digits ("0074"), versions as "5.2.1".

inline std::string HexId(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}

inline std::string VersionText(const std::array<std::uint8_t, 3>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}
