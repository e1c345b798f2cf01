#pragma once

#include <cstdarg>
#include <string>

namespace platform {

// printf into a string, for texts whose format comes from the catalogue: Format(_("block %d"), n).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatList(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace platform
