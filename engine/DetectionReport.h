#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/AccessProblem.h"
#include "engine/FirmwareVersion.h"
#include "engine/UpgradeFailure.h"
#include "hid/DeviceGroups.h"

// The supported interface detection opened first.
struct DetectedDevice {
  std::string path;
  DeviceGroup group = DeviceGroup::A;
  std::uint16_t productId = 0;
};

// What detection found and what the device told of itself, for reports on the run after the
// workflow. A copy: the engine goes on filling in its own as queries answer.
struct DetectionReport {
  // The device detection opened, and a device it could not open for want of permission.
  std::optional<DetectedDevice> detected;
  std::optional<AccessProblem> accessProblem;
  // The step of detection the device failed (its unlock, or its version query), when it did.
  std::optional<UpgradeFailure> detectionFailure;
  // Detection found the device's interface locked by another updater and sent it nothing.
  bool deviceBusy = false;

  DeviceInfo deviceInfo{};         // major, minor, patch, model code of the first clean query
  FirmwareVersion firstVersion{};  // the version first reported in this run
  bool firstVersionSet = false;    // firstVersion was taken from a report by CheckFirmware
};
