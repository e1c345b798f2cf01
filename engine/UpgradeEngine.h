#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "engine/DetectionReport.h"
#include "engine/EngineHost.h"
#include "engine/FirmwareVersion.h"
#include "engine/ImageChoice.h"
#include "engine/ProgressTarget.h"
#include "engine/RefusedNodes.h"
#include "engine/RestartQuery.h"
#include "engine/RestartVerification.h"
#include "engine/TransferPlan.h"
#include "engine/TransferSleepLock.h"
#include "engine/UpgradeFailure.h"
#include "engine/UpgradeRecord.h"
#include "hid/DeviceGroups.h"
#include "hid/DeviceLink.h"
#include "hid/HidInterface.h"
#include "platform/Clock.h"
#include "platform/HidSystem.h"
#include "platform/process/SleepInhibitor.h"

// Finding the device, reading its version, choosing what to show, and flashing it.
//
// The main object of the application derives from this class; the dialogs it runs reach the
// engine and its two links through plain pointers. One routine works on a link at a time: the
// flow of the dialogs (detection, then the waiting dialog's query, then the transfer, then the
// reconnection) keeps them apart, so the links take no lock. What detection found and the record
// of the upgrade are read by other threads than the ones that write them: they are kept behind a
// lock and handed out as copies (Detection, Upgrade).
//
// The upgrade dialog decides when each step of an upgrade happens; the engine does them: the
// transfer, the search for the restarted device, the reconnection and the version query, and the
// record of what became of the upgrade. The dialog reaches the links only through it.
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
  // every block was acknowledged. `text` is not used. Takes the sleep lock just before the header;
  // whoever shows the verdict releases it. When the header or a block is not taken, a line on
  // standard error names the step, the device and the error. Before the header, a line there also
  // names any other program that has the device open.
  bool TransferFirmware(DeviceLink* link, ProgressTarget* dialog, const char16_t* text);

  // The user took the offer for the device behind `link` (the dialog's first stage): from here on
  // the run is an upgrade, whatever becomes of it. Takes what identifies the device (see
  // RestartVerification), so that the verdict is about it and nothing is sent to another device.
  void BeginUpgrade(DeviceLink* link);

  // While the transfer runs (the dialog's thread): what is plugged in beside the upgraded device
  // is seen, so that nothing plugged in meanwhile is later taken for it.
  void WatchBesideTransfer();
  // The transfer is over and the restarted device is awaited from now on.
  void AwaitRestart();

  // The poll's search after the transfer: whether the upgraded device may be present again,
  // looking at every product id until one lists it. Before the device has been seen to leave, a
  // device that restarts by itself is still running its old firmware: it counts as absent until it
  // was seen to go, or for the departure wait of RestartVerification. Opens interfaces for their
  // description only.
  bool RestartedDevicePresent();

  // A device notice, with whether it may concern the upgraded device: a removal of one of its
  // interfaces, or an arrival of an interface that may be it. Other devices' notices are noted
  // too: one that arrives while the upgraded device is still there is never taken for it.
  bool NoticeRemoval(const std::string& path);
  bool NoticeArrival(const std::string& path);

  // Whether `link` is open (false for null).
  bool LinkOpen(const DeviceLink* link) const;
  // A removal notice named the interface behind `link`: the link no longer counts as open.
  void LinkGone(DeviceLink* link);
  // The interface behind `link` is gone for good: its record and protocol state are cleared and
  // the handle, which belongs to an interface that no longer exists, is closed.
  void ForgetLink(DeviceLink* link);

  // Queries the version of the device behind `link` after its restart and judges it against the
  // version first read in this run. With `packageVersionCounts`, reaching exactly the package's
  // version counts as raised too. The answer is kept for the record of the upgrade.
  RestartQuery QueryRestartedDevice(DeviceLink* link, bool packageVersionCounts);

  // Old firmware (1.3.7 to 1.3.255, 1.4.7 to 1.4.255) does not restart by itself after a
  // transfer: the user has to unplug and reconnect the device.
  bool NeedsManualReplug() const;

  // A failure the dialog found itself, for the record of the upgrade.
  void RecordFailure(UpgradeFailure failure);
  // The dialog shows its verdict: it goes into the record, and the machine may sleep again.
  void ConcludeUpgrade(bool succeeded);

  // The wait for the restarted device and what the verdict may be about (the dialog's thread).
  RestartVerification& Verification() { return verification_; }
  const RestartVerification& Verification() const { return verification_; }

  // What became of the upgrade so far. Any thread.
  UpgradeRecord Upgrade() const;
  bool UpgradeStarted() const;

  // Sends message 1024 + n to the tray program's window; 0 when it does not run.
  std::intptr_t NotifyTrayWindow(int n);

  // The firmware this package brings, the version every device is judged against.
  FirmwareVersion ExpectedVersion() const { return expectedVersion_; }

  // What detection found and what the device told of itself so far. Any thread.
  DetectionReport Detection() const;

  // The link that talks to the device of `group`. Whoever holds it is the one routine working on
  // that device (see above); the engine hands the same two links to every dialog it starts.
  DeviceLink& Link(DeviceGroup group) { return group == DeviceGroup::B ? linkB_ : linkA_; }

 private:
  friend class UpgradeEngineTestPeer;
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
  void NoteDetectionFailure(UpgradeFailure failure);
  // Every change to what detection found is made here, under its lock, and never calls out.
  template <typename Change>
  void UpdateDetection(Change&& change) {
    std::lock_guard<std::mutex> lock(detectionMutex_);
    change(detection_);
  }
  void StartWaiting(DeviceLink& link);
  std::string DeviceName(const DeviceLink& link) const;
  // The group whose link `link` is; none for a link that is neither of the engine's two.
  std::optional<DeviceGroup> GroupOf(const DeviceLink* link) const;
  // Whether the interface at `path` may be the upgraded device, by what `present` says of it.
  bool MayBeUpgradedDevice(const std::string& path, const std::vector<platform::HidInterfaceInfo>& present) const;
  // Whether the device behind `link`, which answered its query cleanly, is only a candidate and
  // reports another model than the upgraded one did.
  bool IsAnotherModelsGuess(const DeviceLink& link) const;
  RestartQuery QueryAndJudge(DeviceLink* link, bool packageVersionCounts);
  // A failure of the transfer: one line on standard error, and into the record.
  void ReportFailure(UpgradeFailure failure);
  // What the last version query after the restart found, for the record.
  void RecordRestartQuery(const RestartQuery& query, std::optional<UpgradeFailure> failure);
  UpgradeDialogSetup ScreenSetup(UpgradeScreen screen, DeviceLink* link, const FirmwareVersion& reported);

  platform::Clock& clock_;
  platform::HidSystem& hidSystem_;
  EngineHost& host_;
  const FirmwareVersion expectedVersion_ = kPackageVersion;
  DeviceLink linkA_;
  DeviceLink linkB_;
  // Taken on the transfer's worker, released on the dialog's thread: it keeps its own lock.
  TransferSleepLock sleepLock_;
  RefusedNodes refusedNodes_;
  RestartVerification verification_;  // dialog's thread

  // Written by detection, the waiting dialog's query and the reconnection; read by the transfer's
  // worker, the dialog and the application.
  mutable std::mutex detectionMutex_;
  DetectionReport detection_;

  // Written by the dialog's thread and the transfer's worker, read by the application.
  mutable std::mutex recordMutex_;
  UpgradeRecord record_;
};
