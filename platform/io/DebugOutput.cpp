#include "platform/io/DebugOutput.h"

#include <atomic>
#include <string>

#include "platform/io/Warning.h"
#include "platform/text/PrintableText.h"

namespace platform {

namespace {
std::atomic<bool> debugOutputEnabled{false};
}  // namespace

void SetDebugOutputEnabled(bool enabled) { debugOutputEnabled.store(enabled); }

bool DebugOutputEnabled() { return debugOutputEnabled.load(); }

void WriteDebugOutput(std::string_view text) {
  if (!DebugOutputEnabled()) return;
  std::string shown;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(0, end);
    const bool crlf = !line.empty() && line.back() == '\r' && end < text.size();
    if (crlf) line.remove_suffix(1);
    shown += PrintableText(line);
    if (crlf) shown += '\r';
    if (end < text.size()) shown += '\n';
    text.remove_prefix(end < text.size() ? end + 1 : end);
  }
  WriteStandardError(shown);
}

}  // namespace platform
