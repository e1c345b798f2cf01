#include "app/CRirudUvarizaDlg.h"

#include "ui/dialogs/CUpgradeDlg.h"
#include "ui/dialogs/CWaitingDlg.h"

CRirudUvarizaDlg::CRirudUvarizaDlg(platform::WindowSystem& windowSystem, platform::HidSystem& hid,
                                   platform::SleepInhibitor* sleepInhibitor)
    : UpgradeEngine(windowSystem.GetClock(), hid, *this, sleepInhibitor),
      platform::Dialog(windowSystem, kTemplateId),
      windows(windowSystem),
      hidSystem(hid) {
  expectedVersion = kPackageVersion;
  firstVersion = {0, 0, 0};
  DetectAndCheck(/*showWaiting=*/true, /*queryNow=*/true, /*delayMs=*/0);
  windows.PostQuitMessage(0);
}

CRirudUvarizaDlg::~CRirudUvarizaDlg() {
  // The waiting dialogs' threads use the engine, which goes away with this object.
  WaitForWaitingDialogs();
  Destroy();
}

void CRirudUvarizaDlg::WaitForWaitingDialogs() {
  for (const auto& dialog : waitingDialogs) dialog->WaitForThreads();
}

int CRirudUvarizaDlg::RunUpgradeDialog(const UpgradeDialogSetup& setup) {
  ++screensShown;
  CUpgradeDlg dialog(windows, hidSystem);
  dialog.Configure(setup);
  const int code = dialog.DoModal();
  std::lock_guard lock(resultMutex);
  // A later screen of the run (none is expected after a result) does not undo a result.
  upgradeSucceeded = upgradeSucceeded || dialog.UpgradeSucceeded() != 0;
  if (dialog.NewVersionRead()) versionAfterUpgrade = dialog.NewVersion();
  return code;
}

void CRirudUvarizaDlg::StartWaitingDialog(const WaitingDialogSetup& setup) {
  auto dialog = std::make_unique<CWaitingDlg>(windows);
  dialog->Configure(setup);
  CWaitingDlg& started = *dialog;
  waitingDialogs.push_back(std::move(dialog));
  started.StartWaiting();
}

void CRirudUvarizaDlg::PostQuit() { windows.PostQuitMessage(0); }

std::intptr_t CRirudUvarizaDlg::SendToWindow(const std::u16string& className,
                                             const std::u16string& title, unsigned message) {
  const platform::WindowHandle window = windows.FindWindow(className, title);
  if (!window) return 0;
  return windows.SendMessage(window, message, 0, 0);
}

platform::LResult CRirudUvarizaDlg::HandleMessage(platform::MessageId message, platform::WParam wParam,
                                                  platform::LParam lParam) {
  if (message == WM_INSTANCE_PING) return INSTANCE_PING_REPLY;
  return platform::Dialog::HandleMessage(message, wParam, lParam);
}
