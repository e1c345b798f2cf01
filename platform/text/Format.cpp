/*
 * Formats printf-style into a string by measuring first with a copy of the arguments, then
 * printing into a buffer of that size.
 */
#include "platform/text/Format.h"

#include <cstdio>

namespace platform {

std::string FormatList(const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A format error or an empty result gives an empty string.
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();  // vsnprintf's terminating zero
  return text;
}

std::string Format(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = FormatList(format, args);
  va_end(args);
  return text;
}

}  // namespace platform
