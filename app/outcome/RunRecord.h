#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/DeviceSummary.h"
#include "engine/EngineHost.h"
#include "engine/FirmwareVersion.h"

// One run of the upgrade dialog: the screen it opened with and the device that screen was about
// (as found, before any upgrade).
struct ScreenRecord {
  UpgradeScreen screen = UpgradeScreen::NotFound;
  std::optional<DeviceSummary> device;  // null on the not-found screen
};

// What the run's screens showed, in the order the dialogs closed. The main object adds to it from
// whichever thread ran a dialog (the waiting dialog's thread can run one too); the application
// reads it once the workflow is over. What became of an upgrade is the engine's record
// (UpgradeRecord), taken beside it. Thread-safe.
class RunRecord {
 public:
  void Add(ScreenRecord screen);
  std::vector<ScreenRecord> Screens() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<ScreenRecord> screens_;
};
