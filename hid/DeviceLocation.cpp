#include "hid/DeviceLocation.h"

#include <cctype>

std::string UsbLocationOf(std::string_view path) {
  for (std::size_t at = path.find("usb"); at != std::string_view::npos; at = path.find("usb", at + 1)) {
    const std::size_t start = at + 4;
    if (start >= path.size() || (path[at + 3] != '_' && path[at + 3] != '-')) continue;
    const std::size_t colon = path.find(':', start);
    if (colon == std::string_view::npos || colon == start) continue;
    std::string location;
    for (char c : path.substr(start, colon - start)) {
      location += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return location;
  }
  return {};
}
