#pragma once

#include <vector>

#include "platform/Journal.h"

namespace platform {

// The systemd journal, through sd_journal_sendv of libsystemd: each entry goes as one datagram to
// the journal's socket, with its fields as they are. Without a journal (no systemd, a container)
// the entry is dropped and --debug says why.
class SystemdJournal final : public Journal {
 public:
  void Send(const std::vector<JournalField>& fields) override;
};

}  // namespace platform
