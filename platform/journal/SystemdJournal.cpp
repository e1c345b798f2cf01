#include "platform/journal/SystemdJournal.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cstring>
#include <string>

#include "platform/io/DebugOutput.h"

namespace platform {

void SystemdJournal::Send(const std::vector<JournalField>& fields) {
  std::vector<std::string> lines;
  lines.reserve(fields.size());
  for (const JournalField& field : fields) lines.push_back(field.name + "=" + field.value);
  std::vector<iovec> parts;
  parts.reserve(lines.size());
  for (std::string& line : lines) parts.push_back(iovec{line.data(), line.size()});
  if (const int result = sd_journal_sendv(parts.data(), static_cast<int>(parts.size())); result < 0) {
    WriteDebugOutput(std::string("journal: not sent: ") + std::strerror(-result) + "\n");
  }
}

}  // namespace platform
