#pragma once

#include <vector>

#include "engine/UpgradeFailure.h"
#include "platform/Journal.h"

// The journal entry of an upgrade that failed: its one line as the message, and the step, the
// device, the block and the errno (or the protocol's verdict) as fields of their own, so that
//   journalctl -t rirud-uvariza
//   journalctl SYSLOG_IDENTIFIER=rirud-uvariza RIRUD_UVARIZA_STEP="write block"
// find it. Fields the failure does not have are left out.
std::vector<platform::JournalField> FailureJournalEntry(const UpgradeFailure& failure);
