// The upgrade dialog on its own: its buttons, a worker that cannot start, and the verdict.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>

#include "app/frontend/AnswerQueue.h"
#include "app/frontend/ObservedDisplay.h"
#include "app/frontend/ScreenWatcher.h"
#include "engine/UpgradeEngine.h"
#include "hid/ReportFrame.h"
#include "localization/ScreenTexts.h"
#include "localization/TranslateText.h"
#include "localization/TranslationSettings.h"
#include "platform/Clock.h"
#include "platform/process/TransferWindow.h"
#include "platform/sim/SimulatedHidSystem.h"
#include "tests/support/ProgramState.h"
#include "tests/support/UpgradeEngineTestPeer.h"
#include "toolkit/headless/HeadlessDisplay.h"
#include "toolkit/windowing/WindowSystem.h"
#include "ui/dialogs/CUpgradeDlg.h"

namespace {

using platform::Millis;

class SilentHost final : public EngineHost {
 public:
  int RunUpgradeDialog(const UpgradeDialogSetup&) override { return 0; }
  void StartWaitingDialog(const WaitingDialogSetup&) override {}
  void PostQuit() override {}
  std::intptr_t SendToWindow(const std::u16string&, const std::u16string&, unsigned) override { return 0; }
};

// A dialog whose transfer worker cannot be started.
class NoWorkerDlg : public CUpgradeDlg {
 public:
  using CUpgradeDlg::CUpgradeDlg;
  ~NoWorkerDlg() override { Destroy(); }

 protected:
  platform::Thread StartWorkerThread(std::function<void()>, std::string& failed) override {
    failed = "pthread_create: Resource temporarily unavailable";
    return platform::Thread();
  }
};

// A dialog whose transfer worker only counts its starts and ends at once, as a failed transfer.
class CountingWorkerDlg : public CUpgradeDlg {
 public:
  CountingWorkerDlg(platform::WindowSystem& system, platform::Clock& workerClock)
      : CUpgradeDlg(system), clock_(workerClock) {}
  ~CountingWorkerDlg() override { Destroy(); }

  std::atomic<int> starts{0};

 protected:
  platform::Thread StartWorkerThread(std::function<void()>, std::string&) override {
    starts += 1;
    return clock_.StartThread([] { transferRunning.store(0, std::memory_order_release); });
  }

 private:
  platform::Clock& clock_;
};

class UpgradeDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    TranslationSettings.EmbeddedTableSelected = true;
    TranslationSettings.SelectedTableId = 4000;
    ResetTranslationTableForTesting();
  }
  void TearDown() override { hid.Shutdown(); }

  UpgradeDialogSetup Setup(UpgradeScreen screen, DeviceLink* link) {
    UpgradeDialogSetup setup;
    setup.screen = screen;
    setup.engine = &engine;
    setup.currentLink = link;
    setup.linkA = &engine.Link(DeviceGroup::A);
    setup.linkB = &engine.Link(DeviceGroup::B);
    setup.headingText = u"\n\nFIRMWARE UPGRADE  6.0.0";
    setup.statusText = u"Your KORVEX 6.0\r\nis currently on\r\nVersion  5.0.0";
    setup.bodyText = u"offer";
    setup.buttonCaption = screen == UpgradeScreen::Offer ? u"UPGRADE NOW" : u"EXIT";
    setup.exitOnly = screen == UpgradeScreen::Offer ? 0 : 1;
    setup.progressRange = ProgressRange{0, 575};
    return setup;
  }

  // Runs the dialog on this thread while `user` acts once it is on the screen.
  int Run(CUpgradeDlg& dialog, const std::function<void()>& user) {
    platform::Thread userThread = clock.StartThread([&] {
      ASSERT_TRUE(
          display.WaitUntil([&] { return dialog.Exists() && display.PresentCount(dialog.Handle()) > 0; }, 10000));
      user();
    });
    const int code = dialog.DoModal();
    userThread.Join();
    return code;
  }

  static platform::Point Centre(const platform::Window& w) {
    const platform::Rect r = w.WindowRect();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  void ClickAction(CUpgradeDlg& dialog) { display.Click(dialog.Handle(), Centre(dialog.ButtonAt(0)->button)); }

  platform::VirtualClock clock;
  platform::SimulatedHidSystem hid{clock};
  platform::HeadlessDisplay display{clock};
  ScreenWatcher* watcher = nullptr;  // the front end's, where a test has one
  ObservedDisplay observed{display, [this](platform::WindowHandle window, const platform::Surface& image) {
                             if (watcher != nullptr) watcher->Painted(window, image);
                           }};
  platform::WindowSystem windows{clock, observed, &hid};
  SilentHost host;
  UpgradeEngine engine{clock, hid, host};
};

TEST_F(UpgradeDialogTest, InformationScreenEndsWithTheCodeOfItsButton) {
  CUpgradeDlg exitDialog(windows);
  exitDialog.Configure(Setup(UpgradeScreen::UpToDate, &engine.Link(DeviceGroup::A)));
  EXPECT_EQ(Run(exitDialog, [&] { ClickAction(exitDialog); }), 3);

  CUpgradeDlg closeDialog(windows);
  closeDialog.Configure(Setup(UpgradeScreen::UpToDate, &engine.Link(DeviceGroup::A)));
  EXPECT_EQ(Run(closeDialog, [&] { display.Click(closeDialog.Handle(), Centre(closeDialog.CloseButton())); }), 0);
}

// Without a device there is nothing to upgrade: the button ends the dialog instead.
TEST_F(UpgradeDialogTest, UpgradeWithoutDeviceLinkEndsTheDialog) {
  CUpgradeDlg dialog(windows);
  dialog.Configure(Setup(UpgradeScreen::Offer, nullptr));
  EXPECT_EQ(Run(dialog, [&] { ClickAction(dialog); }), 3);
  EXPECT_EQ(dialog.StagesA() + dialog.StagesB(), 0);
  EXPECT_EQ(transferRunning.load(), 0);
}

TEST_F(UpgradeDialogTest, WorkerThatCannotStartEndsInFailure) {
  NoWorkerDlg dialog(windows);
  dialog.Configure(Setup(UpgradeScreen::Offer, &engine.Link(DeviceGroup::A)));
  ScreenDescription shown;
  const int code = Run(dialog, [&] {
    ClickAction(dialog);
    const std::u16string failure = TranslateText(screen_text::kFailureBody);
    ASSERT_TRUE(display.WaitUntil([&] { return dialog.DescribeScreen().body == failure; }, 10000));
    shown = dialog.DescribeScreen();
    ClickAction(dialog);
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(shown.buttons, std::vector<std::u16string>{TranslateText(screen_text::kExit)});
  EXPECT_TRUE(shown.closeButton);
  EXPECT_FALSE(shown.progress.has_value());
  EXPECT_EQ(transferRunning.load(), 0);
  EXPECT_EQ(dialog.UpgradeSucceeded(), 0);
}

// The system refuses the transfer's thread (a process or memory limit): the run shows the failure
// instead of waiting for a thread that never ran, and signals are not held any more.
TEST_F(UpgradeDialogTest, RefusedThreadStartEndsInFailure) {
  CUpgradeDlg dialog(windows);
  dialog.Configure(Setup(UpgradeScreen::Offer, &engine.Link(DeviceGroup::A)));
  const std::u16string failure = TranslateText(screen_text::kFailureBody);
  const int code = Run(dialog, [&] {
    clock.RefuseThreadStarts(1);
    ClickAction(dialog);
    ASSERT_TRUE(display.WaitUntil([&] { return dialog.DescribeScreen().body == failure; }, 10000));
    ClickAction(dialog);
  });
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(platform::TransferWindow::IsOpen());
  EXPECT_FALSE(engine.Upgrade().headerSent);
  EXPECT_EQ(dialog.UpgradeSucceeded(), 0);
}

// A device link whose every exchange the system cannot make room for.
class OutOfMemoryDevice final : public platform::HidDevice {
 public:
  int SetFeature(const platform::FeatureReport&) override { throw std::bad_alloc(); }
  int GetFeature(platform::FeatureReport&) override { throw std::bad_alloc(); }
};

// The system refuses the running transfer an allocation: the transfer stops, the run shows the
// failure and keeps its reason, where the process used to abort with no result.
TEST_F(UpgradeDialogTest, AnAllocationRefusedDuringTheTransferEndsInFailureWithItsReason) {
  DeviceLink& link = engine.Link(DeviceGroup::A);
  link.hid.devicePath = "/dev/hidraw2 (usb-sim-1.1:1.2 vid_2d9b&pid_0076&mi_02)";
  link.hid.device = std::make_unique<OutOfMemoryDevice>();
  link.isOpen = true;
  UpgradeEngineTestPeer::SetDeviceInfo(engine, {0, 0, 0, 14});
  CUpgradeDlg dialog(windows);
  dialog.Configure(Setup(UpgradeScreen::Offer, &engine.Link(DeviceGroup::A)));
  const std::u16string failure = TranslateText(screen_text::kFailureBody);
  const int code = Run(dialog, [&] {
    ClickAction(dialog);
    ASSERT_TRUE(display.WaitUntil([&] { return dialog.DescribeScreen().body == failure; }, 60000));
    ClickAction(dialog);
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(dialog.UpgradeSucceeded(), 0);
  const std::optional<UpgradeFailure> reason = engine.Upgrade().failure;
  ASSERT_TRUE(reason.has_value());
  EXPECT_NE(DescribeUpgradeFailure(*reason, platform::Reader::kPerson).find("out of memory"), std::string::npos)
      << DescribeUpgradeFailure(*reason, platform::Reader::kPerson);
}

// Two presses of UPGRADE NOW that reach the dialog before it hid its button (a busy machine, a
// double click) start one transfer.
TEST_F(UpgradeDialogTest, APressQueuedBehindTheFirstStartsNoSecondTransfer) {
  CountingWorkerDlg dialog(windows, clock);
  dialog.Configure(Setup(UpgradeScreen::Offer, &engine.Link(DeviceGroup::A)));
  const int code = Run(dialog, [&] {
    const platform::WParam press = platform::MakeWParam(CUpgradeDlg::kActionCommand, 0);
    windows.PostMessage(dialog.Handle(), platform::WM_COMMAND, press);
    windows.PostMessage(dialog.Handle(), platform::WM_COMMAND, press);
    const std::vector<std::u16string> exitOnly = {TranslateText(screen_text::kExit)};
    ASSERT_TRUE(display.WaitUntil([&] { return dialog.DescribeScreen().buttons == exitOnly; }, 10000));
    ClickAction(dialog);
  });
  EXPECT_EQ(dialog.starts.load(), 1);
  EXPECT_EQ(code, 3);
}

// The front ends know the action by what it does, not by its caption: with the Chinese table
// selected, an information screen whose action says "EXIT" in English is still pressed as the
// screen's exit, by --yes and at the end of the answers on standard input.
TEST_F(UpgradeDialogTest, FrontEndsPressTheExitByItsRoleWhateverItsCaption) {
  TranslationSettings.SelectedTableId = 4008;
  ResetTranslationTableForTesting();
  ASSERT_NE(std::u16string(TranslateText(screen_text::kExit)), u"EXIT");
  for (const bool byAnswers : {false, true}) {
    SCOPED_TRACE(byAnswers ? "end of the answers" : "--yes");
    ScreenWatcher screens({.report = nullptr, .screenshotsDir = {}, .pressActions = !byAnswers});
    AnswerQueue answers([&screens](platform::Point at) { screens.Click(at); },
                        [](const std::string&, const ScreenChoices&) {});
    if (byAnswers) {
      screens.Answer(&answers);
      answers.InputEnded();
    }
    screens.Watch(&windows);
    watcher = &screens;
    CUpgradeDlg dialog(windows);
    dialog.Configure(Setup(UpgradeScreen::UpToDate, &engine.Link(DeviceGroup::A)));  // captioned u"EXIT"
    // The front end presses at the first paint; one that missed the exit leaves the screen up, and
    // the close then ends it with 0.
    std::atomic<bool> ended{false};
    platform::Thread user = clock.StartThread([&] {
      if (!display.WaitUntil([&] { return ended.load(); }, 5000)) {
        display.Click(dialog.Handle(), Centre(dialog.CloseButton()));
      }
    });
    const int code = dialog.DoModal();
    ended = true;
    user.Join();
    watcher = nullptr;
    EXPECT_EQ(code, 3);
  }
}

TEST_F(UpgradeDialogTest, ManualReplugCoversOnlyLateOneThreeAndOneFour) {
  const struct {
    DeviceInfo info;
    bool replug;
  } cases[] = {
      {{1, 3, 7, 5}, true},  {{1, 4, 9, 5}, true},  {{1, 3, 255, 5}, true}, {{1, 4, 6, 5}, false},
      {{1, 2, 9, 5}, false}, {{2, 3, 7, 5}, false}, {{0, 0, 0, 0}, false},
  };
  CUpgradeDlg dialog(windows);
  dialog.engine = &engine;
  for (const auto& c : cases) {
    UpgradeEngineTestPeer::SetDeviceInfo(engine, c.info);
    EXPECT_EQ(dialog.NeedsManualReplug(), c.replug) << int(c.info[0]) << "." << int(c.info[1]) << "." << int(c.info[2]);
  }
}

// Raised means above the first version read; the package's own version counts too where the
// clause applies. The patch number may be anything: the transfer never sends the trailer's.
TEST(VersionVerdictTest, ARaisedVersionOrThePackagesWithTheClause) {
  const FirmwareVersion package = {6, 0, 0};
  const struct {
    FirmwareVersion first;
    FirmwareVersion now;
    bool withClause;
    bool withoutClause;
  } cases[] = {
      {{4, 0, 198}, {4, 0, 198}, false, false},   {{4, 0, 198}, {4, 0, 199}, true, true},
      {{4, 0, 198}, {4, 1, 0}, true, true},       {{4, 0, 198}, {5, 0, 0}, true, true},
      {{4, 0, 198}, {3, 255, 255}, false, false}, {{7, 0, 0}, {6, 0, 0}, true, false},
      {{7, 0, 0}, {6, 0, 1}, false, false},       {{5, 0, 0}, {6, 0, 0}, true, true},
      {{5, 0, 0}, {6, 0, 255}, true, true},       {{5, 0, 7}, {6, 0, 7}, true, true},
      {{5, 0, 7}, {5, 0, 7}, false, false},       {{1, 4, 6}, {6, 0, 1}, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsVersionRaised(c.now, c.first, package, true), c.withClause);
    EXPECT_EQ(IsVersionRaised(c.now, c.first, package, false), c.withoutClause);
  }
}

}  // namespace
