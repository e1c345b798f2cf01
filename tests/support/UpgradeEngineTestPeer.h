#pragma once

#include "engine/FirmwareVersion.h"
#include "engine/UpgradeEngine.h"

// The one way tests reach inside the engine: what no operation of its sets, stood in for, so that
// a screen or a rule can be tried without the device answers that would give it. Writes go
// through the engine's own lock, as its writers' do.
class UpgradeEngineTestPeer {
 public:
  // As if the first clean query had reported `info` (major, minor, patch, model code).
  static void SetDeviceInfo(UpgradeEngine& engine, const DeviceInfo& info) {
    engine.UpdateDetection([&](DetectionReport& found) { found.deviceInfo = info; });
  }
};
