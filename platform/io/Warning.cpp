#include "platform/io/Warning.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/text/Format.h"
#include "platform/text/PrintableText.h"
#include "platform/text/ProgramTexts.h"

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

// The program's own lines: a line break followed by a blank is kept, and the message goes on,
// indented, below its first line (a replay's bytes).
std::string EscapedKeepingLines(std::string_view message) {
  std::string out;
  for (std::size_t start = 0; start <= message.size();) {
    std::size_t end = message.find('\n', start);
    while (end != std::string_view::npos && (end + 1 == message.size() || message[end + 1] != ' ')) {
      end = message.find('\n', end + 1);
    }
    out += PrintableText(message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

void Warn(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string message = FormatList(ProgramText(format), args);
  va_end(args);
  WriteStandardError(std::string(kProgramName) + ": " + PrintableText(message) + "\n");
}

void WarnText(std::string_view message) {
  WriteStandardError(std::string(kProgramName) + ": " + EscapedKeepingLines(message) + "\n");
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
