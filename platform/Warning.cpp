#include "platform/Warning.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/Format.h"
#include "platform/ProgramTexts.h"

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
  std::string line = std::string(kProgramName) + ": " + FormatList(ProgramText(format), args) + "\n";
  va_end(args);

  WriteStandardError(line);
}

void WriteStandardError(std::string_view text) {
  std::lock_guard<std::mutex> lock(WarningMutex());
  if (WarningSink()) {
    WarningSink()(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
}

void SetWarningSink(std::function<void(std::string_view line)> sink) {
  std::lock_guard<std::mutex> lock(WarningMutex());
  WarningSink() = std::move(sink);
}

}  // namespace platform
