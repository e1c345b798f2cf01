#pragma once

#include <optional>

#include "engine/DeviceSummary.h"
#include "engine/FirmwareVersion.h"
#include "engine/UpgradeFailure.h"

// What the user was told at the end of an upgrade.
enum class UpgradeVerdict {
  kNone,       // no result screen was shown
  kSucceeded,  // "Firmware upgrade was successful!"
  kFailed,     // "Firmware upgrade was NOT successful!"
};

// What became of the upgrade the user started, kept by the engine as it happens. The result
// line, the exit status and the history are all taken from it.
struct UpgradeRecord {
  // "UPGRADE NOW" started the transfer: from here on the device's firmware may have changed.
  bool started = false;
  DeviceSummary device;  // the device upgraded, as found before the upgrade
  // The transfer header was written: the device may have begun to erase its firmware. Before it,
  // nothing of the upgrade has reached the device.
  bool headerSent = false;
  // The transfer was over and the restarted device was awaited.
  bool restartAwaited = false;
  // Read cleanly from the restarted device by the query that decided the verdict.
  std::optional<FirmwareVersion> newVersion;
  UpgradeVerdict verdict = UpgradeVerdict::kNone;
  std::optional<UpgradeFailure> failure;  // why it did not succeed, where that is known
};
