#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/AccessProblem.h"
#include "engine/EngineHost.h"
#include "engine/FirmwareVersion.h"
#include "engine/ImageChoice.h"
#include "engine/ProgressTarget.h"
#include "engine/RefusedNodes.h"
#include "engine/TransferPlan.h"
#include "engine/TransferSleepLock.h"
#include "hid/DeviceGroups.h"
#include "hid/DeviceLink.h"
#include "hid/HidInterface.h"
#include "platform/Clock.h"
#include "platform/HidSystem.h"
#include "platform/SleepInhibitor.h"

// The supported interface detection opened first.
struct DetectedDevice {
  std::string path;
  DeviceGroup group = DeviceGroup::A;
  std::uint16_t productId = 0;
};

// Finding the device, reading its version, choosing what to show, and flashing it.
//
// The main object of the application derives from this class; the dialogs it runs reach the
// engine and its two links through plain pointers. One routine works on a link at a time: the
// flow of the dialogs (detection, then the waiting dialog's query, then the transfer, then the
// reconnection) keeps them apart, so the links and the recorded versions take no lock.
class UpgradeEngine {
 public:
  // `sleepInhibitor` keeps the machine awake during an upgrade; null: nothing does.
  UpgradeEngine(platform::Clock& clock, platform::HidSystem& hidSystem, EngineHost& host,
                platform::SleepInhibitor* sleepInhibitor = nullptr);
  virtual ~UpgradeEngine() = default;
  UpgradeEngine(const UpgradeEngine&) = delete;
  UpgradeEngine& operator=(const UpgradeEngine&) = delete;

  // Finds a supported device, unlocks it, queries it and shows the matching screen. Runs the
  // whole visible life of the program at start-up: DetectAndCheck(true, true, 0).
  void DetectAndCheck(bool showWaiting, bool queryNow, platform::Millis delayMs);

  // Find the restarted device of one group again, open and unlock it. The upgrade dialog
  // passes (false, false, ms).
  void ReconnectGroupA(bool showWaiting, bool queryNow, platform::Millis delayMs);
  void ReconnectGroupB(bool showWaiting, bool queryNow, platform::Millis delayMs);

  // The waiting dialog's retry: queries `link` again and checks the answer.
  bool QueryAndCheck(DeviceLink* link);

  // Shows the screen for the device behind `link` (null: none found). Returns false after the
  // not-found and offer screens, true after the up-to-date screen or when the link's last query
  // failed (nothing shown then).
  bool CheckFirmware(DeviceLink* link);

  // Sends the firmware for the device behind `link`, reporting progress to `dialog`. True when
  // every block was acknowledged. `text` is not used. Takes sleepLock just before the header;
  // whoever shows the verdict releases it. When the header or a block is not taken, a line on
  // standard error names the step, the device and the error. Before the header, a line there also
  // names any other program that has the device open.
  bool TransferFirmware(DeviceLink* link, ProgressTarget* dialog, const char16_t* text);

  // Whether the interface at `path` may be the device that was upgraded. When another device of
  // its group was present as the transfer began, only the one on the same USB port is: the
  // verdict must be about the device that got the image.
  bool MayBeUpgradedDevice(const std::string& path) const;

  // Sends message 1024 + n to the tray program's window; 0 when it does not run.
  std::intptr_t NotifyTrayWindow(int n);

  FirmwareVersion expectedVersion = kPackageVersion;
  FirmwareVersion firstVersion{};  // the version first reported in this run
  bool firstVersionSet = false;    // firstVersion was taken from a report by CheckFirmware
  DeviceInfo deviceInfo{};         // major, minor, patch, model code of the first clean query
  CommandPayload payload{};
  // Detection found the device's interface locked by another updater and sent it nothing.
  bool deviceBusy = false;
  DeviceLink linkA;
  DeviceLink linkB;
  TransferSleepLock sleepLock;

  // What the run found and did, for reports on it after the workflow: the device detection
  // opened, a device it could not open for want of permission, and whether the transfer got as
  // far as its header (from there on the device's firmware may have changed).
  std::optional<DetectedDevice> detected;
  std::optional<AccessProblem> accessProblem;
  std::atomic<bool> transferStarted{false};  // set on the transfer's worker thread

 private:
  struct GroupRoute;

  void DetectOnLink(const GroupRoute& route, const std::string& path, bool showWaiting, bool queryNow);
  void Reconnect(const GroupRoute& route, bool showWaiting, bool queryNow, platform::Millis delayMs);
  bool EnumerateFirstProduct(std::span<const std::uint16_t> productIds, HidInterfaceList& list);
  // A refused open that lasts (see RefusedNodes) puts one line on standard error that says how
  // to grant access.
  bool OpenLink(DeviceLink& link, const std::string& path);
  // Detection has one chance to find the device: a node udev may still be setting up is tried
  // again until it opens or its refusal lasts.
  bool OpenLinkOnceAccessible(DeviceLink& link, const std::string& path);
  std::uint32_t Unlock(DeviceLink& link, const char* accessCode);
  std::uint32_t Query(DeviceLink& link);
  bool QueriedCleanly(const DeviceLink& link) const;
  void RecordDeviceInfo(const DeviceLink& link);
  void StartWaiting(DeviceLink& link);
  std::string DeviceName(const DeviceLink& link) const;
  void RememberUpgradedDevice(DeviceGroup group, const std::string& path);
  UpgradeDialogSetup ScreenSetup(UpgradeScreen screen, DeviceLink* link, const FirmwareVersion& reported);

  platform::Clock& clock_;
  platform::HidSystem& hidSystem_;
  EngineHost& host_;
  RefusedNodes refusedNodes_;
  std::string upgradedLocation_;  // empty: any device of the group may answer the verification
};
