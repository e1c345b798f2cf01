#include "app/CRirudUvarizaDlg.h"

#include "app/outcome/RunRecord.h"
#include "ui/dialogs/CUpgradeDlg.h"
#include "ui/dialogs/CWaitingDlg.h"

CRirudUvarizaDlg::CRirudUvarizaDlg(platform::WindowSystem& windowSystem, platform::HidSystem& hid,
                                   platform::SleepInhibitor* sleepInhibitor, RunRecord* record)
    : UpgradeEngine(windowSystem.GetClock(), hid, *this, sleepInhibitor),
      platform::Dialog(windowSystem, kTemplateId),
      windows(windowSystem),
      runRecord(record) {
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
  ScreenRecord record;
  record.screen = setup.screen;
  // Taken before the dialog runs: an upgrade replaces the link's record with the restarted device.
  if (setup.currentLink != nullptr)
    record.device = DeviceSummaryOf(*setup.currentLink,
                                    setup.currentLink == &Link(DeviceGroup::B) ? DeviceGroup::B : DeviceGroup::A);
  CUpgradeDlg dialog(windows);
  dialog.Configure(setup);
  const int code = dialog.DoModal();
  if (runRecord != nullptr) runRecord->Add(std::move(record));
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

std::intptr_t CRirudUvarizaDlg::SendToWindow(const std::u16string& className, const std::u16string& title,
                                             unsigned message) {
  const platform::WindowHandle window = windows.FindWindow(className, title);
  if (!window) return 0;
  return windows.SendMessage(window, message, 0, 0);
}

platform::LResult CRirudUvarizaDlg::HandleMessage(platform::MessageId message, platform::WParam wParam,
                                                  platform::LParam lParam) {
  if (message == WM_INSTANCE_PING) return INSTANCE_PING_REPLY;
  return platform::Dialog::HandleMessage(message, wParam, lParam);
}
