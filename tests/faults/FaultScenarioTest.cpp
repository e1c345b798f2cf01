// Whole runs of the program against devices that fail: removed at every step, commands that are
// never answered, corrupted check words, refusals, and devices that come back wrong or not at all.
// For each run: where the user ends up, what was sent, that no two threads ever exchanged on one
// device at once, and that the program ends when the user leaves the last screen.

#include <dirent.h>

#include <optional>
#include <set>

#include "hid/ReportFrame.h"
#include "tests/faults/ExchangeWatchingHidSystem.h"
#include "tests/workflow/ProgramTexts.h"
#include "tests/workflow/WorkflowRig.h"

namespace faults_test {
namespace {

using platform::DeviceGroup;
using platform::FirmwareVersion;
using platform::SimulatedBadAck;
using platform::SimulatedFaults;
using workflow_test::kFailureBody;
using workflow_test::kInitialize;
using workflow_test::kKeyboardRestart;
using workflow_test::kMouseRestart;
using workflow_test::kOfferBody;
using workflow_test::kReprogramming;
using workflow_test::kSuccessBody;
using workflow_test::kTransferMessage;
using workflow_test::Shot;
using workflow_test::T;

// How long a screen that waits without end is watched before the test steps in.
constexpr platform::Millis kWatchedWait = platform::Millis{10} * 60 * 1000;
// Each feature-report call holds its device this long, so that overlapping exchanges show.
constexpr platform::Millis kCallDwellMs = 1;

struct DeviceKind {
  DeviceGroup group;
  std::uint16_t productId;
  std::uint8_t modelCode;
};
// Reported by removal and arrival notices; only found by polling; the mouse.
constexpr DeviceKind kKeyboard76{DeviceGroup::A, 0x0076, 5};
constexpr DeviceKind kKeyboard74{DeviceGroup::A, 0x0074, 5};
constexpr DeviceKind kMouse78{DeviceGroup::B, 0x0078, 7};
constexpr DeviceKind kKeyboardWithoutImage{DeviceGroup::A, 0x0074, 9};

// Faults switched on by the program's own traffic: before the first write of a request with
// `code` (and block index `block`, unless -1), before or after the device reprogrammed.
struct Injection {
  int code = -1;  // -1: nothing is injected
  int block = -1;
  bool afterRestart = false;
  bool unplug = false;       // the device is pulled out
  SimulatedFaults faults{};  // otherwise, the device's faults from then on
};

enum class End {
  NoScreen,  // the program ends without showing anything
  Success,
  Failure,
};
enum class Leave { Exit, Close };

// A second device of the group, which the run must leave alone.
struct SecondDevice {
  std::uint16_t productId = 0;  // 0: there is none
  FirmwareVersion firmware{6, 0, 0};
  const char* serial = "";
  bool pluggedDuringTransfer = false;  // else plugged in from the start
};

struct FaultRow {
  const char* name;
  DeviceKind device;
  FirmwareVersion firmware{5, 0, 0};
  FirmwareVersion versionAfterUpgrade{6, 0, 0};
  SimulatedFaults faults{};  // from the start
  Injection inject{};
  bool unplugDuringHeaderPause = false;             // by the user, while the device erases after the header
  const char* serial = "";                          // the upgraded device's USB serial number
  std::optional<const char*> serialAfterUpgrade{};  // what its new firmware reports; unset: the same
  platform::Millis restartMs = 3000;
  bool noNotices = false;             // the machine reports no arrivals or removals
  bool returnsAtAnotherPort = false;  // its restart enumerates it at another port
  SecondDevice second{};
  // The message a screen keeps showing with no way out for the user, until the test replaces the
  // device with a working one; null when the run does not wait without end.
  const char16_t* waitsWith = nullptr;
  End end = End::Failure;
  const char16_t* resultVersion = nullptr;  // the version on the result screen, when checked
  bool headerTried = false;
  int blocksTried = 0;      // block indices 0 .. blocksTried-1 were written, no other
  int blocksTaken = 0;      // blocks the device took, the failing one too if only its answer was lost
  bool reprograms = false;  // the whole image went through and the device restarted with it
  Leave leave = Leave::Exit;
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

SimulatedFaults Stalled() {
  SimulatedFaults f;
  f.stallAcknowledgements = true;
  return f;
}
SimulatedFaults Silent() {
  SimulatedFaults f;
  f.noResponse = true;
  return f;
}
SimulatedFaults BadAcknowledgements(SimulatedBadAck kind, int command, int count = platform::kForever) {
  SimulatedFaults f;
  f.badAcknowledgements = count;
  f.badAcknowledgementKind = kind;
  f.badAcknowledgementCommand = command;
  return f;
}
SimulatedFaults RemovedAtBlock(int block) {
  SimulatedFaults f;
  f.removeAtBlock = block;
  return f;
}
SimulatedFaults ComesBackAs(std::uint16_t productId) {
  SimulatedFaults f;
  f.comesBackWithProductId = productId;
  return f;
}
SimulatedFaults ComesBackOld() {
  SimulatedFaults f;
  f.comesBackWithOldVersion = true;
  return f;
}
SimulatedFaults ReprogramsAfter(platform::Millis ms) {
  SimulatedFaults f;
  f.reprogramsAfterMs = ms;
  return f;
}
SimulatedFaults NeverComesBack() {
  SimulatedFaults f;
  f.neverComesBack = true;
  return f;
}

constexpr int kUnlock = CmdUnlock;
constexpr int kQuery = CmdQueryInfo;
constexpr int kHeader = CmdStartTransfer;
constexpr int kBlock = CmdWriteBlock;
constexpr int kAny = platform::kAnyCommand;

// Model 5 keyboards from 5.0.0 take 432 blocks; from 2.3.7, 575. Model 7 mice take 256.
// clang-format off
const FaultRow kRows[] = {
    // Removed.
    {.name = "KeyboardRemovedBeforeUnlock", .device = kKeyboard76,
     .inject = {.code = kUnlock, .unplug = true}, .end = End::NoScreen},
    {.name = "MouseRemovedBeforeUnlock", .device = kMouse78,
     .inject = {.code = kUnlock, .unplug = true}, .end = End::NoScreen},
    {.name = "KeyboardRemovedAfterUnlock", .device = kKeyboard74,
     .inject = {.code = kQuery, .unplug = true}, .end = End::NoScreen},
    {.name = "KeyboardRemovedAfterHeader", .device = kKeyboard76, .unplugDuringHeaderPause = true,
     .headerTried = true, .blocksTried = 1, .blocksTaken = 0, .leave = Leave::Close},
    {.name = "MouseRemovedAtFirstBlock", .device = kMouse78, .faults = RemovedAtBlock(0),
     .headerTried = true, .blocksTried = 1, .blocksTaken = 0},
    {.name = "KeyboardRemovedAtMiddleBlock", .device = kKeyboard76, .faults = RemovedAtBlock(200),
     .headerTried = true, .blocksTried = 201, .blocksTaken = 200},
    {.name = "PolledKeyboardRemovedAtLastBlock", .device = kKeyboard74, .faults = RemovedAtBlock(431),
     .headerTried = true, .blocksTried = 432, .blocksTaken = 431, .leave = Leave::Close},
    {.name = "MouseRemovedAtLastBlock", .device = kMouse78, .faults = RemovedAtBlock(255),
     .headerTried = true, .blocksTried = 256, .blocksTaken = 255},

    // Never answered.
    {.name = "KeyboardUnlockNeverAcknowledged", .device = kKeyboard76, .faults = Stalled(), .end = End::NoScreen},
    {.name = "MouseQueryNeverAcknowledged", .device = kMouse78,
     .inject = {.code = kQuery, .faults = Stalled()}, .end = End::NoScreen},
    {.name = "MouseQueryNeverAnswered", .device = kMouse78, .faults = Silent(), .end = End::NoScreen},
    {.name = "KeyboardHeaderNeverAcknowledged", .device = kKeyboard76,
     .inject = {.code = kHeader, .faults = Stalled()}, .headerTried = true},
    {.name = "MouseBlockNeverAcknowledged", .device = kMouse78,
     .inject = {.code = kBlock, .block = 100, .faults = Stalled()},
     .headerTried = true, .blocksTried = 101, .blocksTaken = 101, .leave = Leave::Close},
    {.name = "KeyboardQueryAfterRestartNeverAnswered", .device = kKeyboard76,
     .inject = {.code = kQuery, .afterRestart = true, .faults = Silent()},
     .headerTried = true, .blocksTried = 432, .blocksTaken = 432, .reprograms = true},
    {.name = "MouseQueryAfterRestartNeverAnswered", .device = kMouse78,
     .inject = {.code = kQuery, .afterRestart = true, .faults = Silent()}, .waitsWith = kInitialize,
     .end = End::Success, .resultVersion = u" 6.0.0", .headerTried = true, .blocksTried = 256, .blocksTaken = 256, .reprograms = true},

    // Corrupted check words: ignored until a first version from 1.3.7 on switches checking on.
    {.name = "CheckWordsCorruptCheckingOff", .device = kKeyboard76,
     .faults = BadAcknowledgements(SimulatedBadAck::WrongCheckWord, kAny), .end = End::Success,
     .resultVersion = u" 6.0.0", .headerTried = true, .blocksTried = 432, .blocksTaken = 432, .reprograms = true},
    {.name = "CheckWordsCorruptCheckingOn", .device = kKeyboard74, .firmware = {2, 3, 7},
     .faults = BadAcknowledgements(SimulatedBadAck::WrongCheckWord, kAny), .headerTried = true},
    {.name = "SomeBlockCheckWordsCorruptCheckingOn", .device = kMouse78, .firmware = {2, 3, 7},
     .faults = BadAcknowledgements(SimulatedBadAck::WrongCheckWord, kBlock, 50), .end = End::Success,
     .resultVersion = u" 6.0.0", .headerTried = true, .blocksTried = 256, .blocksTaken = 256, .reprograms = true},

    // Old firmware asks to be unplugged after its transfer; without an image nothing was sent, and
    // the queries that would judge it afterwards are all refused.
    {.name = "OldFirmwareWithoutAnImageIsNotAskedToBeUnplugged", .device = kKeyboardWithoutImage,
     .firmware = {1, 3, 7}, .faults = BadAcknowledgements(SimulatedBadAck::WrongCheckWord, kQuery)},

    // Refused with a non-zero status word.
    {.name = "KeyboardUnlockRefused", .device = kKeyboard76,
     .faults = BadAcknowledgements(SimulatedBadAck::NonZeroStatus, kUnlock), .end = End::NoScreen},
    {.name = "MouseHeaderRefused", .device = kMouse78,
     .faults = BadAcknowledgements(SimulatedBadAck::NonZeroStatus, kHeader), .headerTried = true},
    {.name = "KeyboardBlockRefused", .device = kKeyboard76,
     .inject = {.code = kBlock, .block = 300, .faults = BadAcknowledgements(SimulatedBadAck::NonZeroStatus, kBlock)},
     .headerTried = true, .blocksTried = 301, .blocksTaken = 301, .leave = Leave::Close},

    // Back after the restart, but not as it should be.
    {.name = "MouseBackAsAnotherMouse", .device = kMouse78, .faults = ComesBackAs(0x0079), .end = End::Success,
     .resultVersion = u" 6.0.0", .headerTried = true, .blocksTried = 256, .blocksTaken = 256, .reprograms = true},
    {.name = "KeyboardBackAsUnsupportedProduct", .device = kKeyboard76, .faults = ComesBackAs(0x0080),
     .waitsWith = kKeyboardRestart, .end = End::Success, .resultVersion = u" 6.0.0", .headerTried = true,
     .blocksTried = 432, .blocksTaken = 432, .reprograms = true},
    {.name = "MouseBackWithOldVersion", .device = kMouse78, .faults = ComesBackOld(), .resultVersion = u" 5.0.0",
     .headerTried = true, .blocksTried = 256, .blocksTaken = 256, .reprograms = true, .leave = Leave::Close},
    {.name = "PolledKeyboardBackWithLowerVersion", .device = kKeyboard74, .versionAfterUpgrade = {4, 0, 0},
     .resultVersion = u" 4.0.0", .headerTried = true, .blocksTried = 432, .blocksTaken = 432, .reprograms = true},
    {.name = "KeyboardBackAboveItsFirstVersionButNotThePackages", .device = kKeyboard76, .versionAfterUpgrade = {5, 2, 0},
     .end = End::Success, .resultVersion = u" 5.2.0", .headerTried = true, .blocksTried = 432, .blocksTaken = 432,
     .reprograms = true},
    {.name = "KeyboardNeverBack", .device = kKeyboard76, .faults = NeverComesBack(), .waitsWith = kKeyboardRestart,
     .end = End::Success, .resultVersion = u" 6.0.0", .headerTried = true, .blocksTried = 432, .blocksTaken = 432, .reprograms = true},
    {.name = "PolledKeyboardNeverBack", .device = kKeyboard74, .faults = NeverComesBack(),
     .waitsWith = kReprogramming, .end = End::Success, .resultVersion = u" 6.0.0", .headerTried = true,
     .blocksTried = 432, .blocksTaken = 432, .reprograms = true, .leave = Leave::Close},
    {.name = "MouseNeverBack", .device = kMouse78, .faults = NeverComesBack(), .waitsWith = kMouseRestart,
     .end = End::Success, .resultVersion = u" 6.0.0", .headerTried = true, .blocksTried = 256, .blocksTaken = 256, .reprograms = true},

    // Devices as they really are around a restart. Many keyboards of one model share a serial
    // number: the port decides then, and the other keyboard is sent nothing.
    {.name = "SharedSerialWithAKeyboardPluggedInDuringTheTransfer", .device = kKeyboard76, .faults = ComesBackOld(),
     .serial = "0000000001", .second = {.productId = 0x0074, .serial = "0000000001", .pluggedDuringTransfer = true},
     .resultVersion = u" 5.0.0", .headerTried = true, .blocksTried = 432, .blocksTaken = 432, .reprograms = true},
    {.name = "SharedSerialWithAKeyboardThereFromTheStart", .device = kKeyboard76, .faults = ComesBackOld(),
     .serial = "0000000001", .restartMs = 6000, .second = {.productId = 0x0077, .serial = "0000000001"},
     .resultVersion = u" 5.0.0", .headerTried = true, .blocksTried = 432, .blocksTaken = 432, .reprograms = true},
    // A new firmware that reports its serial differently, back at the same port.
    {.name = "SerialChangedByTheNewFirmware", .device = kKeyboard76, .serial = "AAA", .serialAfterUpgrade = "BBB",
     .end = End::Success, .resultVersion = u" 6.0.0", .headerTried = true, .blocksTried = 432, .blocksTaken = 432,
     .reprograms = true},
    {.name = "SerialDroppedByTheNewFirmware", .device = kKeyboard74, .serial = "AAA", .serialAfterUpgrade = "",
     .end = End::Success, .resultVersion = u" 6.0.0", .headerTried = true, .blocksTried = 432, .blocksTaken = 432,
     .reprograms = true},
    {.name = "SerialGainedByTheNewFirmware", .device = kMouse78, .serialAfterUpgrade = "CCC", .end = End::Success,
     .resultVersion = u" 6.0.0", .headerTried = true, .blocksTried = 256, .blocksTaken = 256, .reprograms = true},
    // Slow to leave after its last block: where removals are reported it is awaited up to a
    // minute; where none can be, it is asked after ten seconds, while it still runs its old firmware.
    {.name = "KeyboardLeavingAfterThirteenSecondsWithNotices", .device = kKeyboard76,
     .faults = ReprogramsAfter(13000), .end = End::Success, .resultVersion = u" 6.0.0", .headerTried = true,
     .blocksTried = 432, .blocksTaken = 432, .reprograms = true},
    {.name = "KeyboardLeavingAfterThirtySecondsWithNotices", .device = kKeyboard74,
     .faults = ReprogramsAfter(30000), .end = End::Success, .resultVersion = u" 6.0.0", .headerTried = true,
     .blocksTried = 432, .blocksTaken = 432, .reprograms = true},
    {.name = "KeyboardLeavingAfterThirteenSecondsWithoutNotices", .device = kKeyboard76,
     .faults = ReprogramsAfter(13000), .noNotices = true, .resultVersion = u" 5.0.0", .headerTried = true,
     .blocksTried = 432, .blocksTaken = 432, .reprograms = true},
    // The transfer never sends the trailer's patch number: the device reports what its flash held.
    {.name = "PatchNumberOfErasedFlash", .device = kKeyboard76, .versionAfterUpgrade = {6, 0, 255},
     .end = End::Success, .resultVersion = u" 6.0.255", .headerTried = true, .blocksTried = 432, .blocksTaken = 432,
     .reprograms = true},
    {.name = "OldPatchNumberKept", .device = kKeyboard76, .firmware = {5, 0, 7}, .versionAfterUpgrade = {6, 0, 7},
     .end = End::Success, .resultVersion = u" 6.0.7", .headerTried = true, .blocksTried = 432, .blocksTaken = 432,
     .reprograms = true},
    // The only keyboard, without a serial, back at another port.
    {.name = "OnlyKeyboardBackAtAnotherPort", .device = kKeyboard76, .returnsAtAnotherPort = true,
     .end = End::Success, .resultVersion = u" 6.0.0", .headerTried = true, .blocksTried = 432, .blocksTaken = 432,
     .reprograms = true},
    {.name = "KeyboardBackAtAnotherPortWithASecondOneSeen", .device = kKeyboard74, .returnsAtAnotherPort = true,
     .second = {.productId = 0x0074, .pluggedDuringTransfer = true}, .waitsWith = kReprogramming,
     .end = End::Success, .resultVersion = u" 6.0.0", .headerTried = true, .blocksTried = 432, .blocksTaken = 432,
     .reprograms = true},
};
// clang-format on

std::uint16_t BlockIndexOf(const platform::FeatureReport& report) {
  return static_cast<std::uint16_t>(report[frame::kPayload] | (report[frame::kPayload + 1] << 8));
}

// Threads of this process, the test's own included.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
  }
  return count;
}

class FaultScenarioTest : public workflow_test::WorkflowTest, public ::testing::WithParamInterface<FaultRow> {
 protected:
  std::shared_ptr<platform::SimulatedDevice> PlugDevice(const FaultRow& row) {
    platform::SimulatedDeviceConfig config;
    config.group = row.device.group;
    config.productId = row.device.productId;
    config.modelCode = row.device.modelCode;
    config.firmware = row.firmware;
    config.versionAfterUpgrade = row.versionAfterUpgrade;
    config.faults = row.faults;
    config.serial = row.serial;
    if (row.serialAfterUpgrade) config.serialAfterUpgrade = *row.serialAfterUpgrade;
    config.restartMs = row.restartMs;
    if (row.noNotices) hid.StopReportingEvents();
    auto device = hid.Plug(config);
    upgradedPort = hid.PortOf(device);
    if (row.returnsAtAnotherPort) hid.MoveToPort(device, kAnotherPort);
    return device;
  }

  void PlugSecond(const FaultRow& row) {
    platform::SimulatedDeviceConfig config;
    config.group = row.device.group;
    config.productId = row.second.productId;
    config.modelCode = row.device.modelCode;
    config.firmware = row.second.firmware;
    config.serial = row.second.serial;
    second = hid.Plug(config);
  }

  // A working device of the row's kind that already has the package's firmware, on the port of
  // the one upgraded: a device at another port is another device, whose version says nothing.
  void PlugWorkingReplacement(const FaultRow& row) {
    platform::SimulatedDeviceConfig config;
    config.port = upgradedPort;
    config.group = row.device.group;
    config.productId = row.device.productId;
    config.modelCode = row.device.modelCode;
    config.firmware = {6, 0, 0};
    hid.Plug(config);
  }

  void Inject(const FaultRow& row, const std::shared_ptr<platform::SimulatedDevice>& device) {
    if (row.inject.code < 0) return;
    auto fired = std::make_shared<std::atomic<bool>>(false);
    watched.SetWriteHook([this, row, device, fired](const platform::FeatureReport& report) {
      const Injection& inject = row.inject;
      if (report[frame::kCode] != inject.code) return;
      if (inject.block >= 0 && BlockIndexOf(report) != inject.block) return;
      if ((device->Reprogrammings() > 0) != inject.afterRestart) return;
      if (fired->exchange(true)) return;
      if (inject.unplug) {
        hid.Unplug(device);
      } else {
        device->SetFaults(inject.faults);
      }
    });
  }

  // The user: accepts the offer, sits out any wait without end, and leaves the result screen.
  void ActAsUser(const FaultRow& row, const std::shared_ptr<platform::SimulatedDevice>& device) {
    if (row.end == End::NoScreen) return;
    const Shot offer = NextScreenWithBody(kOfferBody);
    ClickAction(offer);
    if (row.second.productId != 0 && row.second.pluggedDuringTransfer) {
      NextScreenWithMessage(kTransferMessage);
      Idle(1000);
      PlugSecond(row);
    }
    if (row.unplugDuringHeaderPause) {
      NextScreenWithMessage(kTransferMessage);
      Idle(1000);  // the header went out at once; the device erases for two seconds
      hid.Unplug(device);
    }
    if (row.waitsWith != nullptr) {
      ExpectWaitKeepsShowing(row.waitsWith);
      hid.Unplug(device);
      PlugWorkingReplacement(row);
    }
    const Shot result = NextScreenWithBody(row.end == End::Success ? kSuccessBody : kFailureBody);
    Idle(30000);  // nothing may replace the result
    if (row.leave == Leave::Exit) {
      ClickAction(result);
    } else {
      ClickClose(result);
    }
  }

  // The screen keeps `message` for a long time, without buttons, and keys do not end it. (Its close
  // glyph and the desktop's close do; the workflow tests show that.)
  void ExpectWaitKeepsShowing(const char16_t* message) {
    const Shot waiting = NextScreenWithMessage(message);
    Idle(kWatchedWait);
    display.PressKey(platform::VK_ESCAPE);
    display.PressKey(platform::VK_RETURN);
    Idle(5000);

    EXPECT_TRUE(display.IsShown(waiting.window));
    const std::vector<Shot> shots = Shots();
    ASSERT_FALSE(shots.empty());
    const Shot& now = shots.back();
    EXPECT_EQ(now.window, waiting.window);
    EXPECT_EQ(now.screen.message, T(message)) << Transcript();
    EXPECT_TRUE(now.screen.closable);
    EXPECT_TRUE(now.screen.buttons.empty());
    EXPECT_GE(clock.Now() - waiting.time, kWatchedWait);
  }

  // As the rig runs the program, with the program's devices reached through the watcher.
  void RunWatchedProgram(std::function<void()> user) {
    platform::Thread userThread = clock.StartThread(std::move(user));
    {
      CRirudUvarizaDlg program(windows, watched);
      modalResult = program.DoModal();
    }
    userThread.Join();
  }

  void ExpectSent(const FaultRow& row) {
    bool headerTried = false;
    std::set<int> blocks;
    for (const platform::FeatureReport& report : watched.Writes()) {
      headerTried = headerTried || report[frame::kCode] == kHeader;
      if (report[frame::kCode] == kBlock) blocks.insert(BlockIndexOf(report));
    }
    EXPECT_EQ(headerTried, row.headerTried);
    // Blocks go in order and stop at the one that failed.
    EXPECT_EQ(blocks.size(), static_cast<std::size_t>(row.blocksTried));
    if (!blocks.empty()) {
      EXPECT_EQ(*blocks.begin(), 0);
      EXPECT_EQ(*blocks.rbegin(), row.blocksTried - 1);
    }
  }

  void ExpectFinalScreen(const FaultRow& row) {
    const std::vector<Shot> shots = Shots();
    if (row.end == End::NoScreen) {
      EXPECT_TRUE(shots.empty());
      return;
    }
    ASSERT_FALSE(shots.empty());
    const ScreenDescription& result = shots.back().screen;
    EXPECT_EQ(result.body, T(row.end == End::Success ? kSuccessBody : kFailureBody));
    EXPECT_EQ(result.message, u" ");
    EXPECT_EQ(result.buttons, std::vector<std::u16string>{T(screen_text::kExit)});
    EXPECT_TRUE(result.closeButton);
    EXPECT_FALSE(result.progress.has_value());
    if (row.resultVersion != nullptr) {
      EXPECT_EQ(result.status, T(screen_text::kCurrentVersionStatus) + row.resultVersion);
    }
  }

  static constexpr int kAnotherPort = 9;
  ExchangeWatchingHidSystem watched{hid, clock, kCallDwellMs};
  int upgradedPort = 0;  // where the upgraded device was plugged in
  std::shared_ptr<platform::SimulatedDevice> second;
};

TEST_P(FaultScenarioTest, EndsOnTheRightScreenHavingSentOnlyWhatItMay) {
  const FaultRow& row = GetParam();
  const int threadsBefore = ThreadCount();
  const auto device = PlugDevice(row);
  if (row.second.productId != 0 && !row.second.pluggedDuringTransfer) PlugSecond(row);
  Inject(row, device);

  RunWatchedProgram([&] { ActAsUser(row, device); });

  SCOPED_TRACE(Transcript());
  ExpectFinalScreen(row);
  ExpectSent(row);
  EXPECT_EQ(device->BlocksReceived(), static_cast<std::uint32_t>(row.blocksTaken));
  EXPECT_EQ(device->Reprogrammings(), row.reprograms ? 1 : 0);
  if (row.second.productId != 0) {
    ASSERT_TRUE(second);
    for (const platform::SimulatedRequest& r : second->Requests())
      ADD_FAILURE() << "sent to the device that was not upgraded: " << int(r.code);
  }
  EXPECT_GT(watched.Calls(), 0);
  EXPECT_EQ(watched.OverlappingCalls(), 0);
  // The program has ended: nothing shown, every thread it started gone.
  EXPECT_EQ(modalResult, -1);
  EXPECT_TRUE(display.ShownWindows().empty());
  EXPECT_EQ(ThreadCount(), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultScenarioTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace faults_test
