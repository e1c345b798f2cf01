#include "platform/Warning.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex& WarningMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(std::string_view)>& WarningSink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

}  // namespace

void Warn(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(kProgramName);
  line += ": ";
  if (length > 0) {
    const std::size_t start = line.size();
    line.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data() + start, static_cast<std::size_t>(length) + 1, format, args);
    line.pop_back();  // vsnprintf's terminating zero
  }
  va_end(args);
  line += '\n';

  std::lock_guard<std::mutex> lock(WarningMutex());
  if (WarningSink()) {
    WarningSink()(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

void SetWarningSink(std::function<void(std::string_view line)> sink) {
  std::lock_guard<std::mutex> lock(WarningMutex());
  WarningSink() = std::move(sink);
}

}  // namespace platform
