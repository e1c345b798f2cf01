#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/FirmwareVersion.h"
#include "platform/DeviceGroup.h"

struct DeviceLink;

// The device a run or a check worked on, as first found (the version is the one read before any
// upgrade). It is what the device objects of the JSON lines describe (app/outcome/DeviceJson.h).
struct DeviceSummary {
  platform::DeviceGroup group = platform::DeviceGroup::A;
  std::uint16_t productId = 0;
  std::string path;  // the interface path the device was opened by
  int modelCode = 0;
  std::optional<FirmwareVersion> version;  // empty: the device did not answer the version query
};

// One run of the upgrade dialog: the screen it opened with, the device that screen was about
// (as found, before any upgrade), and how the dialog ended.
struct ScreenRecord {
  UpgradeScreen screen = UpgradeScreen::NotFound;
  std::optional<DeviceSummary> device;        // null on the not-found screen
  bool upgradeStarted = false;                // "UPGRADE NOW" was pressed and the transfer began
  bool upgradeSucceeded = false;              // the success screen was shown
  std::optional<FirmwareVersion> newVersion;  // read cleanly from the restarted device
};

// What the run's screens showed, in the order the dialogs closed. The main object adds to it from
// whichever thread ran a dialog (the waiting dialog's thread can run one too); the application
// reads it once the workflow is over. Thread-safe.
class RunRecord {
 public:
  void Add(ScreenRecord screen);
  std::vector<ScreenRecord> Screens() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<ScreenRecord> screens_;
};

// The device behind `link` as the engine found it: the link's last reply is the query response
// that decided the screen. `group`: the group whose link it is.
DeviceSummary DeviceSummaryOf(const DeviceLink& link, platform::DeviceGroup group);
