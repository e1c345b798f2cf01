// The wait for the restarted device, driven through the program: users who are slow to act,
// devices that linger, and device notices the dialog must not be fooled by.

#include <algorithm>
#include <string>

#include "tests/workflow/ProgramTexts.h"
#include "tests/workflow/WorkflowRig.h"

namespace workflow_test {
namespace {

using platform::DeviceGroup;

class ReconnectEdgeTest : public WorkflowTest {
 protected:
  // Passes a notice to the dialog as the window system would, and waits until it was handled.
  void Notify(const Shot& shot, platform::WParam event, const std::string& path,
              std::uint32_t deviceType = platform::DBT_DEVTYP_DEVICEINTERFACE) {
    platform::DeviceInterfaceNotice notice;
    notice.deviceType = deviceType;
    notice.path = path;
    windows.SendMessage(shot.window, platform::WM_DEVICECHANGE, event, reinterpret_cast<platform::LParam>(&notice));
  }

  std::vector<std::optional<std::u16string>> MessagesAfter(const char16_t* english) const {
    std::vector<std::optional<std::u16string>> messages;
    bool after = false;
    for (const Shot& s : Shots()) {
      after = after || s.screen.message == T(english);
      if (after && (messages.empty() || messages.back() != s.screen.message)) messages.push_back(s.screen.message);
    }
    return messages;
  }
};

// Old firmware asks to be unplugged; a user who takes a while about it must not get a verdict
// about the device that is still running its old firmware.
TEST_F(ReconnectEdgeTest, ASlowUserOnTheManualReplugPathIsWaitedFor) {
  platform::SimulatedFaults faults;
  faults.readFailure = platform::SimulatedIoFailure{EIO, platform::kForever, 9, 574};
  const auto device = Plug(DeviceGroup::A, 0x0074, {1, 3, 7}, 5, faults);
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    NextScreenWithMessage(kUnplug);
    Idle(15000);  // three poll ticks with the device still plugged in
    hid.Unplug(device);
    NextScreenWithMessage(kConnect);
    Idle(3000);
    platform::SimulatedDeviceConfig reprogrammed;
    reprogrammed.group = DeviceGroup::A;
    reprogrammed.productId = 0x0074;
    reprogrammed.firmware = {6, 0, 0};
    hid.Plug(reprogrammed);
    const Shot last = NextScreen([](const Shot& s) { return !s.screen.buttons.empty(); }, "a verdict");
    ClickAction(last);
  });
  SCOPED_TRACE(Transcript());
  const std::vector<Shot> shots = Shots();
  EXPECT_EQ(shots.back().screen.body, T(kSuccessBody));
  EXPECT_EQ(shots.back().screen.status, VersionLine(u" 6.0.0"));
}

// A keyboard that is still there after its last block is running its old firmware: asked then,
// it would report its old version and the verdict would be wrong. Nothing is sent to it until it
// has been seen to leave, or until a minute has passed without a sign of it going (ten seconds on
// systems that report no removals); then the verdict is the one its version gives.
struct LingerCase {
  const char* name;
  std::uint16_t productId;       // 0x0076 is followed by notices, 0x0074 only by the poll timer
  platform::Millis leavesAfter;  // after its last block
  bool succeeds;
  // Not asked before this, counted from the "Reprogramming" screen (which the watch timer shows up
  // to half a second after the last block).
  platform::Millis firstAskedAfter;
};

void PrintTo(const LingerCase& c, std::ostream* out) { *out << c.name; }

class LingeringKeyboardTest : public ReconnectEdgeTest, public ::testing::WithParamInterface<LingerCase> {};

TEST_P(LingeringKeyboardTest, IsAskedOnlyOnceItLeftOrTheDepartureWaitPassed) {
  const LingerCase& c = GetParam();
  platform::SimulatedFaults faults;
  faults.reprogramsAfterMs = c.leavesAfter;
  const auto device = Plug(DeviceGroup::A, c.productId, {5, 0, 0}, 5, faults);
  std::size_t requestsAtTheLastBlock = 0;
  platform::Millis transferEnded = 0;
  platform::Millis firstAsked = -1;
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    transferEnded = NextScreenWithMessage(kReprogramming).time;
    requestsAtTheLastBlock = device->Requests().size();
    while (device->Requests().size() == requestsAtTheLastBlock && clock.Now() < transferEnded + kPatience) Idle(10);
    firstAsked = clock.Now() - transferEnded;
    ClickAction(NextScreenWithBody(c.succeeds ? kSuccessBody : kFailureBody));
  });
  SCOPED_TRACE(Transcript());
  EXPECT_EQ(device->Reprogrammings(), c.succeeds ? 1 : 0);
  EXPECT_EQ(Shots().back().screen.status, VersionLine(c.succeeds ? u" 6.0.0" : u" 5.0.0"));
  EXPECT_GE(firstAsked, c.firstAskedAfter);
  std::vector<int> after;
  const std::vector<platform::SimulatedRequest> requests = device->Requests();
  for (std::size_t i = requestsAtTheLastBlock; i < requests.size(); ++i) after.push_back(requests[i].code);
  EXPECT_EQ(after, (std::vector<int>{19, 17, 20})) << "one unlock, query and the host's acknowledgement";
}

INSTANTIATE_TEST_SUITE_P(
    Lingering, LingeringKeyboardTest,
    ::testing::Values(
        // Gone after 3 s, back 3 s later: the removal notice, then the arrival and its 20 s settle.
        LingerCase{"NotifiedKeyboardLeavingAfterThreeSeconds", 0x0076, 3000, true,
                   3000 + 3000 + 20000 - CUpgradeDlg::kWatchIntervalMs},
        LingerCase{"PolledKeyboardLeavingAfterThreeSeconds", 0x0074, 3000, true,
                   3000 + 3000 - CUpgradeDlg::kWatchIntervalMs},
        // Never seen to leave where removals are reported: asked at the first poll tick after a minute.
        LingerCase{"KeyboardNeverLeaving", 0x0076, 10 * 60 * 1000, false, RestartVerification::kRemovalWaitMs}),
    [](const ::testing::TestParamInfo<LingerCase>& param) { return std::string(param.param.name); });

// What a notice must be for the keyboard's restart to count: a removal-complete of a device
// interface whose path names the keyboard, in either letter case. The keyboard here restarts as
// product 0x0074, whose own notices the dialog does not follow, so only the notice passed in can
// show the restart message; the poll timer then finds the keyboard as usual.
struct NoticeCase {
  const char* name;
  platform::WParam event;
  std::uint32_t deviceType;
  const char* ids;  // put in place of the device's own ids in its path
  bool restartShown;
};

void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }

class KeyboardNoticeTest : public ReconnectEdgeTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(KeyboardNoticeTest, OnlyARemovalOfTheKeyboardInterfaceCounts) {
  const NoticeCase& c = GetParam();
  platform::SimulatedDeviceConfig config;
  config.group = DeviceGroup::A;
  config.productId = 0x0074;
  config.firmware = {5, 0, 0};
  config.restartMs = 30000;
  const auto keyboard = hid.Plug(config);
  std::string path;
  for (const auto& info : hid.ListInterfaces()) {
    if (info.interfaceNumber == 2) path = info.path;
  }
  const std::string ownIds = "vid_2d9b&pid_0074&mi_02";
  ASSERT_NE(path.find(ownIds), std::string::npos) << path;
  path.replace(path.find(ownIds), ownIds.size(), c.ids);

  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    const Shot waiting = NextScreenWithMessage(kReprogramming);
    Notify(waiting, c.event, path, c.deviceType);
    ClickAction(NextScreenWithBody(kSuccessBody));
  });
  SCOPED_TRACE(Transcript());
  bool restartShown = false;
  for (const Shot& s : Shots()) restartShown = restartShown || s.screen.message == T(kKeyboardRestart);
  EXPECT_EQ(restartShown, c.restartShown);
  EXPECT_EQ(keyboard->Version(), (platform::FirmwareVersion{6, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Notices, KeyboardNoticeTest,
    ::testing::Values(NoticeCase{"LowerCaseRemoval", platform::DBT_DEVICEREMOVECOMPLETE,
                                 platform::DBT_DEVTYP_DEVICEINTERFACE, "vid_2d9b&pid_0076&mi_02", true},
                      NoticeCase{"UpperCaseRemoval", platform::DBT_DEVICEREMOVECOMPLETE,
                                 platform::DBT_DEVTYP_DEVICEINTERFACE, "VID_2D9B&PID_0076&MI_02", true},
                      NoticeCase{"RemovalOfAnotherDeviceType", platform::DBT_DEVICEREMOVECOMPLETE, 3,
                                 "vid_2d9b&pid_0076&mi_02", false},
                      NoticeCase{"AnotherEvent", 0x8001, platform::DBT_DEVTYP_DEVICEINTERFACE,
                                 "vid_2d9b&pid_0076&mi_02", false},
                      NoticeCase{"RemovalOfAnotherInterface", platform::DBT_DEVICEREMOVECOMPLETE,
                                 platform::DBT_DEVTYP_DEVICEINTERFACE, "vid_2d9b&pid_0076&mi_01", false},
                      // An arrival while the keyboard's link is still open is not its return: taken as one,
                      // the query would go to a device still reprogramming and give a false verdict.
                      NoticeCase{"ArrivalWithoutARemoval", platform::DBT_DEVICEARRIVAL,
                                 platform::DBT_DEVTYP_DEVICEINTERFACE, "vid_2d9b&pid_0076&mi_02", false}),
    [](const ::testing::TestParamInfo<NoticeCase>& param) { return std::string(param.param.name); });

// During a mouse's upgrade a keyboard's removal is someone else's: the mouse's wait goes on and
// its verdict is about the mouse.
TEST_F(ReconnectEdgeTest, AKeyboardRemovalDuringAMouseUpgradeIsNotTheMouses) {
  platform::SimulatedDeviceConfig config;
  config.group = DeviceGroup::B;
  config.productId = 0x0078;
  config.firmware = {5, 0, 0};
  config.modelCode = 7;
  config.restartMs = 5000;
  const auto mouse = hid.Plug(config);
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    const Shot waiting = NextScreenWithMessage(kReprogramming);
    Notify(waiting, platform::DBT_DEVICEREMOVECOMPLETE,
           "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.2/0003:2D9B:0076.0009/hidraw/hidraw7"
           "#vid_2d9b&pid_0076&mi_02");
    ClickAction(NextScreenWithBody(kSuccessBody));
  });
  SCOPED_TRACE(Transcript());
  for (const Shot& s : Shots()) EXPECT_NE(s.screen.message, T(kKeyboardRestart));
  EXPECT_EQ(mouse->Reprogrammings(), 1);
  EXPECT_EQ(Shots().back().screen.status, VersionLine(u" 6.0.0"));
}

// A reply the device's checks reject may still carry version bytes; the failure screen says no
// version rather than theirs.
TEST_F(ReconnectEdgeTest, AFailureAfterARejectedReplyShowsNoVersion) {
  const auto keyboard = Plug(DeviceGroup::A, 0x0076, {5, 0, 0}, 5);
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    NextScreenWithMessage(kKeyboardRestart);
    platform::SimulatedFaults rejected;
    rejected.responseWrongSequence = true;
    keyboard->SetFaults(rejected);
    ClickAction(NextScreenWithBody(kFailureBody));
  });
  SCOPED_TRACE(Transcript());
  EXPECT_EQ(keyboard->Version(), (platform::FirmwareVersion{6, 0, 0})) << "the rejected reply carried 6.0.0";
  const ScreenDescription result = Shots().back().screen;
  EXPECT_EQ(result.body, T(kFailureBody));
  EXPECT_TRUE(!result.status.has_value() || result.status->empty()) << Utf8(result.status);
}

}  // namespace
}  // namespace workflow_test
