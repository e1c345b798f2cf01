#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/FirmwareVersion.h"
#include "engine/ProgressTarget.h"
#include "engine/RestartQuery.h"
#include "platform/Clock.h"
#include "toolkit/windowing/Messages.h"
#include "toolkit/windowing/WindowSystem.h"
#include "ui/controls/CBitmapProgressBarCtrl.h"
#include "ui/dialogs/CBitmapMessageBox.h"

class UpgradeEngine;
struct DeviceLink;

// The transfer worker's outcome, handed to the dialog's thread. The worker stores the result
// first and then clears the running flag with release order; the watch timer reads the flag
// with acquire order and only then the result.
extern std::atomic<int> transferRunning;
extern std::atomic<int> transferResult;

// The dialog that leads the user through everything: the not-found, up-to-date and offer
// screens, and after "UPGRADE NOW" the transfer with its progress bar, the wait for the
// restarting device and the result.
//
// The dialog decides when each step happens: the order of its screens, its timers and what a
// device notice means for the stage of the run. How a step is done (the transfer, the search for
// the restarted device, the reconnection, the version query and its verdict, the state of the
// links) is the engine's; the dialog holds the links only to name them to the engine.
//
// Threads: the dialog, its timers, its device notifications and the reconnection run on the
// thread that calls DoModal. The transfer runs on a worker thread that replaces text slots,
// colours and the background through the base's locked setters and steps the progress bar.
// While the worker runs it is the only user of the device link; device notices that arrive in
// that time wait until it has finished.
class CUpgradeDlg : public CBitmapMessageBox, public ProgressTarget {
 public:
  static constexpr std::uintptr_t IDT_RECONNECT_POLL = 1136;
  static constexpr std::uintptr_t IDT_TRANSFER_WATCH = 1137;
  static constexpr std::uintptr_t IDT_UNWATCHED_WAIT = 1138;
  static constexpr int IDC_UPGRADE_PROGRESS = 1173;
  static constexpr int kActionCommand = 2181;
  static constexpr platform::Millis kPollIntervalMs = 2000;
  static constexpr platform::Millis kWatchIntervalMs = 500;
  static constexpr platform::Millis kGroupBSettleMs = 7000;
  static constexpr platform::Millis kGroupASettleMs = 20000;
  // Once the display has gone, nobody can close the wait for a restarted device that does not
  // come back: it ends by itself after this long, as the desktop's close would have ended it.
  // Far longer than any device takes to restart and settle.
  static constexpr platform::Millis kUnwatchedWaitMs = 120000;
  static constexpr platform::ColorRef kRed = 0x4000E5;
  static constexpr platform::ColorRef kWhite = 0xFFFFFF;
  static constexpr platform::ColorRef kGrey = 0x808080;

  explicit CUpgradeDlg(platform::WindowSystem& system);
  ~CUpgradeDlg() override;

  // Fills the dialog in one of its three configurations, ready for DoModal.
  void Configure(const UpgradeDialogSetup& setup);

  // ProgressTarget, called from the transfer worker.
  void SetProgressRange(std::uint16_t low, std::uint16_t high) override;
  void ProgressStep() override;

  // Old firmware does not restart by itself after a transfer: the user has to unplug and
  // reconnect the device (the engine tells from the version first read).
  bool NeedsManualReplug() const;

  // The base's description plus the progress bar while it is seen.
  ScreenDescription DescribeScreen() const override;

  // Set by the creator before DoModal; used on the dialog's thread.
  UpgradeEngine* engine = nullptr;
  CBitmapProgressBarCtrl progressBar;
  int exitOnly = 1;                   // 1: the action button ends the dialog; 0: it starts the upgrade
  DeviceLink* currentLink = nullptr;  // null on the not-found screen
  DeviceLink* linkB = nullptr;
  DeviceLink* linkA = nullptr;

  // Observations of the run (dialog thread).
  int UpgradeSucceeded() const { return upgradeSucceeded; }
  int StagesA() const;
  int StagesB() const;

 protected:
  bool OnInitDialog() override;
  // Once an upgrade has started, a display that goes away ends the dialog only after the verdict:
  // the device is still being written or awaited, and the run's result line and history need it.
  void OnEndSession() override;
  platform::LResult HandleMessage(platform::MessageId message, platform::WParam wParam,
                                  platform::LParam lParam) override;

  // Starts `body` on a new thread; a thread that cannot be started comes back not joinable, with
  // the system call and its error in `failed`.
  bool TransferOrSayWhyNot();
  virtual platform::Thread StartWorkerThread(std::function<void()> body, std::string& failed);

 private:
  void StartUpgrade();
  void TransferWorker();
  void OnTimer(std::uintptr_t id);
  void OnWatchTimer();
  void OnPollTimer();
  void StartUnwatchedWait();
  void OnUnwatchedWaitTimer();
  platform::LResult OnDeviceChange(platform::WParam event, platform::DeviceInterfaceNotice* notice);
  void OnDeviceRemoved(const std::string& path);
  void OnDeviceArrived(const std::string& path);
  void ShowResult(bool success);
  // Between "UPGRADE NOW" and the result; device notices mean nothing on the other screens.
  bool UpgradeUnderWay() const;

  // The version query on the upgraded device's link; the engine keeps what it read for the
  // result screen.
  RestartQuery::Outcome QueryNewVersion(bool packageVersionCounts);
  void SetMessage(const char16_t* english);
  static const char* ScreenNameOf(std::u16string_view english);  // nullptr: not a screen of its own
  void StartPollTimer();
  void EndWithItem(int index);

  platform::Clock& clock;

  int upgradeSucceeded = 0;
  bool resultShownHere = false;  // a result screen is up: nothing may replace it
  bool endAtVerdict = false;     // the display went during the upgrade: end once the result is known
  bool transferPhase = false;    // from starting the worker until the watch timer saw it end
  std::uintptr_t pollTimer = 0;
  std::uintptr_t watchTimer = 0;
  platform::Rect progressRect;
  // The transfer is over and the device is awaited. Atomic: front ends read it through
  // DescribeScreen from their own threads.
  std::atomic<bool> awaitingRestart{false};
  // The screen's name for ScreenDescription::name; dialogs paint and describe on two threads.
  std::atomic<const char*> screenName{""};
  // The progress is described only once the transfer has set the bar's range: until then the
  // bar holds the range of the screen it came from, which is not the transfer's.
  std::atomic<bool> progressRangeSet{false};
  platform::DeviceNotification deviceNotify;
  platform::Thread workerThread;
};
