#include "ui/dialogs/CUpgradeDlg.h"

#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "engine/UpgradeEngine.h"
#include "localization/ScreenTexts.h"
#include "localization/TranslateText.h"
#include "platform/io/Warning.h"
#include "platform/process/TransferWindow.h"
#include "ui/dialogs/SkinFont.h"

std::atomic<int> transferRunning{0};
std::atomic<int> transferResult{0};

namespace {

constexpr int kBackgroundId = 648;
constexpr int kTransferBackgroundId = 667;
constexpr int kProgressTrackId = 647;
constexpr int kProgressPieceId = 646;

// Close button, then the three images of each button kind 1 to 8. Kind 3 is the action button;
// position 18 (the third image of kind 5) is used by no screen.
constexpr std::array<int, CBitmapMessageBox::kSkinBitmapCount> kSkinBitmaps = {
    209, 121, 656,  // close: normal, pressed, hover
    662, 661, 663, 659, 658, 660, 662, 661, 663, 659, 658, 660,
    153, 154, 0,   659, 658, 660, 659, 658, 660, 659, 658, 660};

constexpr const char16_t* kFontFace = kSkinFontFace;
constexpr int kFontWeight = kSkinFontWeight;

// The action button: kind 3, bottom row.
constexpr int kActionCode = 3;
constexpr int kActionX = 307;
constexpr int kActionFromBottom = 59;

// Where the progress bar sits on the transfer background's light field.
constexpr int kProgressLeft = 6;
constexpr int kProgressTop = 168;
constexpr int kProgressBottom = 226;

}  // namespace

CUpgradeDlg::CUpgradeDlg(platform::WindowSystem& system) : CBitmapMessageBox(system), clock(system.GetClock()) {}

CUpgradeDlg::~CUpgradeDlg() {
  // No handler may run on a half-destroyed dialog, and the worker must be gone before the
  // members it uses.
  Destroy();
  if (workerThread.Joinable()) workerThread.Join();
  // A dialog torn down before it saw its transfer end must not leave signals held back.
  platform::TransferWindow::End();
}

void CUpgradeDlg::Configure(const UpgradeDialogSetup& setup) {
  SetSkinModule(&EmbeddedSkin());
  LoadBackground(kBackgroundId);
  SetSkinBitmaps(kSkinBitmaps);
  engine = setup.engine;
  AllocateButtons(1);
  linkB = setup.linkB;
  linkA = setup.linkA;
  currentLink = setup.currentLink;

  LoadSkinFontMapping();
  SetStatusFont(20, kFontWeight, kFontFace);
  SetMessageFont(24, kFontWeight, kFontFace);
  SetBodyFont(16, kFontWeight, kFontFace);
  SetHeadingFont(30, kFontWeight, kFontFace);
  SetTexts(setup.statusText.c_str(), setup.headingText.c_str(),
           setup.messageText ? setup.messageText->c_str() : nullptr, setup.bodyText.c_str());
  UpdateTexts([](MessageBoxTexts& t) {
    // Left-aligned from the top; lines break only where the texts have line breaks.
    t.statusFormat = 0;
    t.headingFormat = 0;
    t.messageFormat = 0;
    t.bodyFormat = 0;
    t.headingColor = kRed;
    t.statusColor = kRed;
    t.messageColor = kRed;
    t.bodyColor = kWhite;
  });
  SetButtonTextStyle(20, kFontFace, kWhite, kWhite, kWhite, kGrey, 0);
  AddButton(kActionX, kActionCode, setup.buttonCaption.c_str(), kActionFromBottom,
            setup.exitOnly != 0 ? ButtonRole::kExit : ButtonRole::kUpgrade);

  exitOnly = setup.exitOnly;
  switch (setup.screen) {
    case UpgradeScreen::NotFound: screenName = setup.noAccess ? "no-access" : "not-found"; break;
    case UpgradeScreen::UpToDate: screenName = "up-to-date"; break;
    case UpgradeScreen::Offer: screenName = "offer"; break;
  }
  if (setup.progressRange) {
    progressBar.rangeLow = setup.progressRange->low;
    progressBar.rangeHigh = setup.progressRange->high;
  }
}

bool CUpgradeDlg::OnInitDialog() {
  const bool result = CBitmapMessageBox::OnInitDialog();
  deviceNotify = GetSystem().RegisterDeviceNotification(*this);
  ResetButtonStates();
  return result;
}

platform::LResult CUpgradeDlg::HandleMessage(platform::MessageId message, platform::WParam wParam,
                                             platform::LParam lParam) {
  switch (message) {
    case platform::WM_COMMAND: {
      const int id = static_cast<int>(platform::LowWord(wParam));
      if (id == kActionCommand) {
        StartUpgrade();
        return 0;
      }
      if (id == kActionCommand + 1) {
        EndWithItem(1);
        return 0;
      }
      if (id >= kActionCommand + 2 && id <= kActionCommand + 9) {
        EndWithItem(2);
        return 0;
      }
      break;
    }
    case platform::WM_TIMER: OnTimer(wParam); return 0;
    case platform::WM_SYSCOMMAND:
      // While the device is awaited after the transfer there is no button, and a device that
      // never comes back would keep the window up for ever. Closing it from the desktop ends the
      // dialog then; nothing is being sent, so nothing can be cut short. Elsewhere the close is
      // the close button's (the base's), which the transfer hides.
      if ((wParam & 0xFFF0) == platform::SC_CLOSE && awaitingRestart) {
        EndDialog(0);
        return 0;
      }
      break;
    case platform::WM_DEVICECHANGE: return OnDeviceChange(wParam, platform::DeviceNoticeOf(lParam));
    case platform::WM_PAINT: PaintTextSlots(CanvasOf(wParam)); return 0;
    case platform::WM_ERASEBKGND: return OnEraseBkgnd(wParam, lParam);
    default: break;
  }
  return CBitmapMessageBox::HandleMessage(message, wParam, lParam);
}

// Items that were never added have no code to end with; their commands are ignored.
void CUpgradeDlg::EndWithItem(int index) {
  if (const ButtonItem* item = ButtonAt(index)) EndDialog(item->code);
}

void CUpgradeDlg::StartUpgrade() {
  // A press that was queued before the button was hidden arrives while the transfer runs; a second
  // transfer would send the device a header in the middle of the first one's blocks.
  if (UpgradeUnderWay()) return;
  if (upgradeSucceeded != 0 || engine == nullptr || currentLink == nullptr || exitOnly != 0) {
    EndWithItem(0);
    return;
  }
  ButtonItem* action = ButtonAt(0);
  closeButton.ShowWindow(platform::SW_HIDE);
  if (action != nullptr) action->button.ShowWindow(platform::SW_HIDE);
  closeButton.Enable(false);
  if (action != nullptr) action->button.Enable(false);

  const platform::Rect client = ClientRect();
  progressRect.left = client.left + kProgressLeft;
  progressRect.top = client.top + kProgressTop;
  progressRect.bottom = client.top + kProgressBottom;
  // The bar takes the width of its track when it loads it.
  progressRect.right = progressRect.left + 1;
  progressBar.CreateChild(*this, u"BitmapProgressBar", u"", platform::WS_CHILD | platform::WS_VISIBLE, progressRect,
                          IDC_UPGRADE_PROGRESS);
  progressBar.LoadBarBitmaps(kProgressTrackId, kProgressPieceId);
  progressBar.rangeMode = 1;

  screenName = "transfer";
  progressRangeSet = false;
  SetTexts(TranslateText(u""), nullptr, nullptr, nullptr);
  Send(platform::WM_SETREDRAW, 1);
  Invalidate(true);
  Update();

  // The run's first stage: the offer taken.
  engine->BeginUpgrade(currentLink);
  // What the transfer needs is taken before its header goes out (the worker sends it): when the
  // system is at a limit, nothing is sent and the failure says why.
  std::string refused = platform::TransferWindow::Begin();
  if (refused.empty()) {
    transferResult.store(0, std::memory_order_relaxed);
    transferRunning.store(1, std::memory_order_release);
    transferPhase = true;
    workerThread = StartWorkerThread([this] { TransferWorker(); }, refused);
  }
  if (!workerThread.Joinable()) {
    // Nothing was sent: say so instead of leaving the user on a screen without buttons.
    const UpgradeFailure failure =
        StepFailure("start the transfer", currentLink->hid.devicePath, refused + "; nothing was sent to the device");
    platform::Warn("%s", DescribeUpgradeFailure(failure, platform::Reader::kPerson).c_str());
    engine->RecordFailure(failure);
    transferRunning.store(0, std::memory_order_release);
    transferPhase = false;
    ShowResult(false);
    return;
  }
  watchTimer = SetTimer(IDT_TRANSFER_WATCH, kWatchIntervalMs);
}

// A system at its limits may refuse the transfer an allocation or a thread of the library's: the
// transfer stops where it is and the run ends in failure with the reason, instead of the process
// aborting with the device half-written and no result.
bool CUpgradeDlg::TransferOrSayWhyNot() {
  std::string refused;
  try {
    return engine->TransferFirmware(currentLink, this, u"");
  } catch (const std::bad_alloc&) {
    refused = "out of memory";
  } catch (const std::system_error& e) {
    refused = e.what();
  }
  const UpgradeFailure failure = StepFailure("send the firmware", currentLink->hid.devicePath,
                                             "the system refused what the transfer needed: " + refused);
  platform::Warn("%s", DescribeUpgradeFailure(failure, platform::Reader::kPerson).c_str());
  engine->RecordFailure(failure);
  return false;
}

platform::Thread CUpgradeDlg::StartWorkerThread(std::function<void()> body, std::string& failed) {
  try {
    return clock.StartThread(std::move(body));
  } catch (const std::system_error& e) {
    failed = "pthread_create: " + e.code().message();
  } catch (const std::bad_alloc&) {
    failed = "pthread_create: out of memory";
  }
  return platform::Thread();
}

void CUpgradeDlg::TransferWorker() {
  LoadBackground(kTransferBackgroundId);
  ReloadBackground();
  SetTexts(nullptr, nullptr, TranslateText(screen_text::kTransferMessage), TranslateText(screen_text::kTransferBody));
  UpdateTexts([](MessageBoxTexts& t) {
    t.headingColor = kRed;
    t.statusColor = kRed;
    t.messageColor = kRed;
    t.bodyColor = kRed;
  });
  Invalidate(true);

  const bool sent = TransferOrSayWhyNot();
  transferResult.store(sent ? 1 : 0, std::memory_order_relaxed);
  // The warning goes up before the flag clears: once the dialog's thread sees the flag, it may
  // show the result, which must not be overwritten afterwards.
  SetTexts(nullptr, nullptr, nullptr, TranslateText(screen_text::kFinalWarningBody));
  Invalidate(true);
  transferRunning.store(0, std::memory_order_release);
}

void CUpgradeDlg::OnTimer(std::uintptr_t id) {
  if (id == IDT_TRANSFER_WATCH) {
    OnWatchTimer();
  } else if (id == IDT_RECONNECT_POLL) {
    OnPollTimer();
  } else if (id == IDT_UNWATCHED_WAIT) {
    OnUnwatchedWaitTimer();
  }
}

void CUpgradeDlg::OnWatchTimer() {
  if (transferRunning.load(std::memory_order_acquire) != 0) {
    engine->WatchBesideTransfer();
    return;
  }
  KillTimer(watchTimer);
  if (workerThread.Joinable()) workerThread.Join();  // it has only its return left
  transferPhase = false;
  // Nothing is being sent any more: signals need no longer be held back.
  platform::TransferWindow::End();

  const char16_t* message = nullptr;
  if (transferResult.load(std::memory_order_relaxed) != 0) {
    message = screen_text::kReprogramming;
  } else if (NeedsManualReplug() && engine->Upgrade().headerSent) {
    // Old firmware loses the last acknowledgement, so a failed transfer may have gone through.
    // One that failed before its header sent nothing: there is nothing to unplug for.
    message = screen_text::kUnplug;
  } else {
    engine->Verification().DropHeldNotices();
    ShowResult(false);
    return;
  }
  // Set before the paint, so that the first screen of the wait already says it may be ended.
  awaitingRestart = true;
  // Nothing is being sent any more: the close glyph ends the wait, as the desktop's close does.
  // A device that never comes back must not leave a window without a way out.
  closeButton.Enable(true);
  closeButton.ShowWindow(platform::SW_SHOW);
  if (endAtVerdict) StartUnwatchedWait();
  engine->AwaitRestart();
  SetMessage(message);
  Update();
  StartPollTimer();

  // The mouse's removal switches notifications off: what came after it would not have been
  // delivered, and must not be taken into account now either.
  for (const RestartVerification::HeldNotice& notice : engine->Verification().TakeHeldNotices()) {
    if (!deviceNotify.IsRegistered()) break;
    if (notice.removal) {
      OnDeviceRemoved(notice.path);
    } else {
      OnDeviceArrived(notice.path);
    }
  }
}

void CUpgradeDlg::ShowResult(bool success) {
  // The result stays: no later tick of the poll timer may verify again and replace it.
  KillTimer(IDT_RECONNECT_POLL);
  resultShownHere = true;

  // Without a clean answer from the device its version is unknown; saying "Version 0.0.0" would
  // tell the user something false, so the status line stays empty then.
  std::u16string status;
  const std::optional<FirmwareVersion> newVersion =
      engine != nullptr ? engine->Verification().VersionRead() : std::nullopt;
  if (newVersion) {
    status = TranslateText(screen_text::kCurrentVersionStatus);
    status += FormatVersion(*newVersion);
  }
  awaitingRestart = false;
  screenName = success ? "succeeded" : "failed";
  LoadBackground(kBackgroundId);
  SetTexts(nullptr, nullptr, u" ", nullptr);
  ReloadBackground();
  if (success) {
    UpdateTexts([](MessageBoxTexts& t) {
      t.headingColor = kRed;
      t.statusColor = kRed;
      t.messageColor = kRed;
      t.bodyColor = kWhite;
    });
    SetTexts(status.c_str(), nullptr, nullptr, TranslateText(screen_text::kSuccessBody));
    upgradeSucceeded = 1;
  } else {
    SetTexts(status.c_str(), nullptr, nullptr, TranslateText(screen_text::kFailureBody));
  }
  exitOnly = 1;

  progressBar.ShowWindow(platform::SW_HIDE);
  progressBar.Enable(false);
  if (ButtonItem* action = ButtonAt(0)) {
    action->button.SetCaption(TranslateText(screen_text::kExit));
    action->role = ButtonRole::kExit;
    action->button.Enable(true);
    action->button.ShowWindow(platform::SW_SHOW);
  }
  closeButton.Enable(true);
  closeButton.ShowWindow(platform::SW_SHOW);

  Send(platform::WM_SETREDRAW, 1);
  Invalidate(true);
  Update();
  // The verdict is on screen: it is recorded, and the machine may sleep again.
  if (engine != nullptr) engine->ConcludeUpgrade(success);
  // A transfer that never began ends here.
  platform::TransferWindow::End();
  if (endAtVerdict) GetSystem().PostQuitMessage(0);
}

void CUpgradeDlg::OnEndSession() {
  if (UpgradeUnderWay()) {
    endAtVerdict = true;
    if (awaitingRestart) StartUnwatchedWait();
    return;
  }
  CBitmapMessageBox::OnEndSession();
}

void CUpgradeDlg::StartUnwatchedWait() { SetTimer(IDT_UNWATCHED_WAIT, kUnwatchedWaitMs); }

void CUpgradeDlg::OnUnwatchedWaitTimer() {
  KillTimer(IDT_UNWATCHED_WAIT);
  if (!awaitingRestart || resultShownHere) return;
  if (engine != nullptr) {
    const UpgradeFailure failure =
        StepFailure("await the restarted device", engine->Upgrade().device.path,
                    "not back within " + std::to_string(kUnwatchedWaitMs / 1000) +
                        " s, and with the display gone nobody can end the wait; the new firmware is not checked");
    platform::Warn("%s", failure.text.c_str());
    engine->RecordFailure(failure);
  }
  EndDialog(0);
  GetSystem().PostQuitMessage(0);
}

void CUpgradeDlg::SetProgressRange(std::uint16_t low, std::uint16_t high) {
  progressBar.rangeLow = low;
  progressBar.rangeHigh = high;
  progressRangeSet = true;
}

void CUpgradeDlg::ProgressStep() {
  auto* target = dynamic_cast<CUpgradeDlg*>(progressTarget.load());
  if (target == nullptr) return;
  target->progressBar.StepIt();
  target->progressBar.Invalidate(true);
  target->progressBar.Update();
}

bool CUpgradeDlg::NeedsManualReplug() const { return engine != nullptr && engine->NeedsManualReplug(); }

ScreenDescription CUpgradeDlg::DescribeScreen() const {
  ScreenDescription screen = CBitmapMessageBox::DescribeScreen();
  if (progressBar.Exists() && progressBar.IsVisible() && progressRangeSet) {
    screen.progress = ScreenDescription::Progress{progressBar.position.load(), progressBar.rangeLow.load(),
                                                  progressBar.rangeHigh.load()};
  }
  screen.awaitingDevice = awaitingRestart.load();
  if (screen.awaitingDevice) {
    // The glyph ends the wait, not a question the screen asks: the front ends end a wait their
    // own way (a typed "close", a signal) and --yes never presses it.
    screen.closeButton = false;
    screen.closable = true;
  }
  screen.name = screenName.load();
  return screen;
}

// The screens of the wait after the transfer, by the message each shows.
const char* CUpgradeDlg::ScreenNameOf(std::u16string_view english) {
  static constexpr std::pair<std::u16string_view, const char*> kScreens[] = {
      {screen_text::kReprogramming, "reprogramming"},
      {screen_text::kUnplug, "unplug"},
      {screen_text::kMouseRestart, "restarting"},
      {screen_text::kKeyboardRestart, "restarting"},
      {screen_text::kConnect, "connect"},
      {screen_text::kInitialize, "initialising"},
  };
  for (const auto& [message, name] : kScreens) {
    if (message == english) return name;
  }
  return nullptr;
}

void CUpgradeDlg::SetMessage(const char16_t* english) {
  if (const char* name = ScreenNameOf(english)) screenName = name;
  if (const char16_t* text = TranslateText(english)) SetTexts(nullptr, nullptr, text, nullptr);
  Invalidate(true);
}

void CUpgradeDlg::StartPollTimer() { pollTimer = SetTimer(IDT_RECONNECT_POLL, kPollIntervalMs); }
