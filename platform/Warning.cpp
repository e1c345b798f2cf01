#include "platform/Warning.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/PrintableText.h"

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

// Messages carry paths and names from outside (a recording, the history, a device): escaped,
// none of them can send the terminal commands or start a line of its own. A line break followed
// by a blank is kept: the message goes on, indented, below its first line (a replay's bytes).
std::string Escaped(std::string_view message) {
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
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message;
  if (length > 0) {
    message.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(message.data(), message.size(), format, args);
    message.pop_back();  // vsnprintf's terminating zero
  }
  va_end(args);
  std::string line(kProgramName);
  line += ": " + Escaped(message) + '\n';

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
