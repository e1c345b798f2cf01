// Whole runs of the program against a keyboard emulated by umockdev: detection through sysfs,
// the protocol over hidraw ioctls, the removal and arrival of the restarting device as udev
// events, and the screens it prints. These run in real time, so the device restarts quickly and
// every wait is bounded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EmulatedKeyboard.h"
#include "HidrawTestBed.h"
#include "ProgramOnTestBed.h"
#include "platform/io/FileDescriptor.h"
#include "platform/linux/LinuxHidSystem.h"
#include "platform/sim/SimulatedDevice.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/OutputLines.h"

namespace platform {
namespace {

using testsupport::ChildProcess;
using testsupport::Contains;
using testsupport::Lines;

// Far more than a run needs (a 2 s pause before the blocks, a 2 s poll after the restart), also
// in the sanitizer builds; a hung program fails the test here instead of hanging it.
constexpr auto kRunBound = std::chrono::seconds(120);

// Model code 14 takes the image of 256 blocks of 32 bytes.
constexpr std::uint8_t kModelCode = 14;
constexpr std::uint32_t kBlockCount = 256;
constexpr std::uint8_t kBlockSize = 32;
constexpr FirmwareVersion kPackageVersion{6, 0, 0};

SimulatedDeviceConfig Keyboard(std::uint16_t productId) {
  SimulatedDeviceConfig config;
  config.group = DeviceGroup::A;
  config.productId = productId;
  config.firmware = {5, 2, 1};
  config.modelCode = kModelCode;
  config.versionAfterUpgrade = kPackageVersion;
  config.restartMs = 300;
  return config;
}

int CountLinesWith(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return Contains(line, part); }));
}

struct ProgramRun {
  std::optional<int> status;  // empty: it did not end in time and was killed
  std::vector<std::string> lines;
  std::string output;
  std::string errors;
  std::chrono::steady_clock::duration elapsed{};
};

class UpgradeOverHidraw : public ProgramOnTestBed {
 protected:
  // The environment of a program on the test bed's machine with `runtimeFolder` as its own.
  std::vector<std::string> ProgramEnvironment(const std::string& runtimeFolder) const {
    std::vector<std::string> env = Env();
    std::erase_if(env, [](const std::string& e) { return e.starts_with("XDG_RUNTIME_DIR="); });
    env.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
    return env;
  }

  // The program as a user would start it for an unattended upgrade, on the test bed's machine
  // (or, with `onTestBed` false, without umockdev).
  ProgramRun RunProgram(const std::vector<std::string>& extraArgs = {}, bool onTestBed = true) {
    ChildProcess child;
    ProgramRun run;
    std::vector<std::string> args{RIRUD_PROGRAM, "--headless", "--yes"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!child.Start(args, Env(onTestBed))) {
      ADD_FAILURE() << "cannot start " << RIRUD_PROGRAM;
      return run;
    }
    const auto start = std::chrono::steady_clock::now();
    run.status = child.Wait(kRunBound);
    run.elapsed = std::chrono::steady_clock::now() - start;
    run.output = child.ReadOutput();
    run.errors = child.ReadErrors();
    run.lines = Lines(run.output);
    return run;  // a program still running is killed here
  }

  ProgramRun ExpectWholeUpgrade(std::uint16_t productId, const std::vector<std::string>& extraArgs = {},
                                const EmulatedKeyboardPlacement& placement = {});
};

// A whole unattended upgrade of a keyboard with this product id; returns the run for checks of
// its own.
ProgramRun UpgradeOverHidraw::ExpectWholeUpgrade(std::uint16_t productId, const std::vector<std::string>& extraArgs,
                                                 const EmulatedKeyboardPlacement& placement) {
  SimulatedDevice device(Keyboard(productId));
  EmulatedKeyboard keyboard(bed_, device, productId, placement);

  ProgramRun run = RunProgram(extraArgs);
  EXPECT_TRUE(run.status.has_value()) << "still running after " << kRunBound.count() << " s:\n" << run.output;
  EXPECT_EQ(run.status, 0) << run.output;
  if (run.lines.size() < 4) {
    ADD_FAILURE() << "too few screens: " << run.output;
    return run;
  }
  EXPECT_EQ(run.lines.back().rfind(R"({"result":"upgraded","exit":0,)", 0), 0u) << run.lines.back();
  run.lines.pop_back();

  // The offer for the version it read, the transfer's progress, the result for the version after.
  EXPECT_TRUE(Contains(run.lines.front(), "\"buttons\":[\"UPGRADE NOW\"]")) << run.lines.front();
  EXPECT_TRUE(Contains(run.lines.front(), "5.2.1")) << run.lines.front();
  EXPECT_GE(CountLinesWith(run.lines, "\"high\":256}"), 2) << run.output;
  EXPECT_GE(CountLinesWith(run.lines, "\"position\":256,"), 1) << "the last block's step: " << run.output;
  EXPECT_TRUE(Contains(run.lines.back(), "Firmware upgrade was successful!")) << run.lines.back();
  EXPECT_TRUE(Contains(run.lines.back(), "6.0.0")) << run.lines.back();
  EXPECT_TRUE(Contains(run.lines.back(), "\"buttons\":[\"EXIT\"]")) << run.lines.back();
  for (const std::string& line : run.lines) EXPECT_EQ(line.rfind("{\"dialog\":", 0), 0u) << "not a screen: " << line;

  // The device got the whole image once, restarted once and answered the program afterwards.
  const auto header = device.Header();
  EXPECT_TRUE(header.has_value());
  if (header) {
    EXPECT_EQ(header->blockCount, kBlockCount);
    EXPECT_EQ(header->blockSize, kBlockSize);
    EXPECT_EQ(device.ReceivedImage().size(), header->length);
    EXPECT_GT(header->length, (kBlockCount - 1) * kBlockSize) << "the last block carries the rest";
  }
  EXPECT_EQ(device.BlocksReceived(), kBlockCount);
  EXPECT_EQ(device.Reprogrammings(), 1);
  EXPECT_EQ(device.Version(), kPackageVersion);
  EXPECT_TRUE(device.Unlocked()) << "the program unlocked the restarted device to read its version";
  EXPECT_EQ(keyboard.Departures(), 1);
  EXPECT_EQ(keyboard.Arrivals(), 1);
  EXPECT_EQ(keyboard.TransfersOnOtherInterfaces(), 0);
  return run;
}

// Product 0x0074 is found again by the program's periodic search after the restart.
TEST_F(UpgradeOverHidraw, KeyboardIsUpgradedAndFoundAgainAfterItsRestart) { ExpectWholeUpgrade(0x0074); }

// Product 0x0076's arrival is followed from its udev event: the program lets the arrived keyboard
// settle for 20 s before it reconnects, and its periodic search waits meanwhile. The run lasting
// that long is what shows the event was seen; found by the search alone, it would end seconds
// after the restart. (Whether the removal's "wait for your Keyboard" text shows depends on
// whether the removal comes before or after the end of the transfer is noticed.)
TEST_F(UpgradeOverHidraw, KeyboardFollowedThroughItsArrivalEventIsUpgraded) {
  const ProgramRun run = ExpectWholeUpgrade(0x0076);
  EXPECT_GE(run.elapsed, std::chrono::seconds(20)) << run.output;
}

// The restarted keyboard's protocol interface comes back as /dev/hidraw3 while the program still
// holds /dev/hidraw2 open, and its other interfaces as /dev/hidraw0 and 1 again, as the kernel
// numbers them: found by the search and through its arrival event alike.
TEST_F(UpgradeOverHidraw, KeyboardBackUnderANewProtocolNodeIsFoundBySearch) {
  ExpectWholeUpgrade(0x0074, {}, EmulatedKeyboardPlacement{"1-2", 0, 3});
}
TEST_F(UpgradeOverHidraw, KeyboardBackUnderANewProtocolNodeIsFoundThroughItsArrival) {
  ExpectWholeUpgrade(0x0076, {}, EmulatedKeyboardPlacement{"1-2", 0, 3});
}

// Another program holding the keyboard's node open (this test, here) is named before the
// transfer, and the upgrade goes on.
// Keyboards of one model often share a serial number. The upgraded one comes back at its port with
// its old firmware; the other, current already, with the same serial at another port, is not taken
// for it: the run fails, and the other keyboard is sent nothing.
TEST_F(UpgradeOverHidraw, ASharedSerialNumberDoesNotMakeAnotherKeyboardTheUpgradedOne) {
  SimulatedDeviceConfig upgradedConfig = Keyboard(0x0074);
  upgradedConfig.serial = "0000000001";
  upgradedConfig.faults.comesBackWithOldVersion = true;
  SimulatedDevice upgraded(upgradedConfig);
  SimulatedDeviceConfig otherConfig = Keyboard(0x0077);
  otherConfig.serial = "0000000001";
  otherConfig.firmware = kPackageVersion;
  SimulatedDevice other(otherConfig);
  EmulatedKeyboard upgradedKeyboard(bed_, upgraded, 0x0074, {"1-2", 0});
  EmulatedKeyboard otherKeyboard(bed_, other, 0x0077, {"1-3", 3});

  const ProgramRun run = RunProgram();
  EXPECT_EQ(run.status, 1) << run.output << run.errors;
  EXPECT_EQ(upgraded.Reprogrammings(), 1);
  EXPECT_TRUE(upgraded.Unlocked()) << "the verdict read the upgraded keyboard";
  ASSERT_FALSE(run.lines.empty());
  EXPECT_TRUE(Contains(run.output, "Firmware upgrade was NOT successful!")) << run.output;
  EXPECT_TRUE(Contains(run.output, "5.2.1")) << run.output;
  EXPECT_TRUE(other.Requests().empty()) << "the other keyboard was sent " << other.Requests().size() << " reports";
}

// A new firmware that reports its serial number differently: the keyboard back at its port is
// still the upgraded one.
TEST_F(UpgradeOverHidraw, AKeyboardWhoseSerialChangedWithItsFirmwareIsFoundAtItsPort) {
  SimulatedDeviceConfig config = Keyboard(0x0074);
  config.serial = "AAA";
  config.serialAfterUpgrade = "BBB";
  SimulatedDevice device(config);
  EmulatedKeyboard keyboard(bed_, device, 0x0074);

  const ProgramRun run = RunProgram();
  EXPECT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_EQ(device.Reprogrammings(), 1);
  EXPECT_TRUE(device.Unlocked()) << "the program unlocked the restarted device to read its version";
  EXPECT_TRUE(Contains(run.output, "Firmware upgrade was successful!")) << run.output;
  // The machine shows the new serial, as the program saw it.
  LinuxHidSystem machine;
  std::string serial = "(not listed)";
  for (const HidInterfaceInfo& info : machine.ListInterfaces()) {
    if (info.interfaceNumber == SimulatedDevice::kProtocolInterface) serial = info.serial;
  }
  EXPECT_EQ(serial, "BBB");
}

TEST_F(UpgradeOverHidraw, AnotherProgramHoldingTheNodeIsNamedAndTheUpgradeGoesOn) {
  SimulatedDevice device(Keyboard(0x0074));
  EmulatedKeyboard keyboard(bed_, device, 0x0074);
  const FileDescriptor held{::open(keyboard.ProtocolNode().devnode.c_str(), O_RDONLY | O_CLOEXEC)};
  ASSERT_TRUE(held.Valid()) << std::strerror(errno);
  char name[32] = {};
  ::prctl(PR_GET_NAME, name);

  const ProgramRun run = RunProgram();
  EXPECT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_TRUE(Contains(run.errors, "rirud-uvariza: /dev/hidraw2 is also open in " + std::string(name) + " (pid " +
                                       std::to_string(::getpid()) + "); the upgrade goes on"))
      << run.errors;
  EXPECT_EQ(device.BlocksReceived(), kBlockCount);
}

// A session with the hidraw backend, recorded, then replayed by the program without umockdev.
// With RIRUD_RECORDINGS_OUT set to a folder, the recording is kept there (tests/recordings holds
// one made so).
TEST_F(UpgradeOverHidraw, RecordedUpgradeReplaysWithoutTheEmulatedKeyboard) {
  const std::string file = folder_ + "/session.jsonl";
  const ProgramRun recorded = ExpectWholeUpgrade(0x0074, {"--record", file});
  ASSERT_TRUE(recorded.status.has_value());
  if (const char* keep = std::getenv("RIRUD_RECORDINGS_OUT")) {
    std::filesystem::copy_file(file, std::string(keep) + "/linux-keyboard-upgrade.jsonl",
                               std::filesystem::copy_options::overwrite_existing);
  }

  const ProgramRun replayed = RunProgram({"--replay", file}, /*onTestBed=*/false);
  ASSERT_TRUE(replayed.status.has_value()) << "still running after " << kRunBound.count() << " s";
  EXPECT_EQ(replayed.status, recorded.status) << replayed.output;
  const std::vector<std::string> screens = testsupport::ScreensWithButtons(recorded.output);
  EXPECT_EQ(screens.size(), 2u) << "the offer and the result: " << recorded.output;
  EXPECT_EQ(testsupport::ScreensWithButtons(replayed.output), screens);
}

TEST_F(UpgradeOverHidraw, KeyboardPulledOutDuringTheTransferEndsInFailureAndNoFurtherBlocks) {
  constexpr int kRemovedAt = 100;
  SimulatedDeviceConfig config = Keyboard(0x0074);
  config.faults.removeAtBlock = kRemovedAt;
  SimulatedDevice device(config);
  EmulatedKeyboard keyboard(bed_, device, 0x0074);

  const ProgramRun run = RunProgram();
  ASSERT_TRUE(run.status.has_value()) << "still running after " << kRunBound.count() << " s:\n" << run.output;
  EXPECT_EQ(*run.status, 1) << "a failed upgrade: " << run.output;
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_EQ(run.lines.back().rfind(R"({"result":"failed","exit":1,)", 0), 0u) << run.lines.back();
  const std::vector<std::string> screens(run.lines.begin(), run.lines.end() - 1);
  EXPECT_TRUE(Contains(screens.front(), "\"buttons\":[\"UPGRADE NOW\"]")) << screens.front();
  EXPECT_TRUE(Contains(screens.back(), "NOT successful")) << screens.back();
  EXPECT_TRUE(Contains(screens.back(), "\"buttons\":[\"EXIT\"]")) << screens.back();
  EXPECT_EQ(CountLinesWith(screens, "upgrade was successful!"), 0) << run.output;

  // Blocks up to the one that found the device gone were sent; that one may have been retried,
  // but nothing after it.
  EXPECT_EQ(device.BlocksReceived(), static_cast<std::uint32_t>(kRemovedAt));
  const std::vector<int> writes = keyboard.BlockWrites();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(*std::max_element(writes.begin(), writes.end()), kRemovedAt);
  EXPECT_EQ(device.Reprogrammings(), 0);
  EXPECT_EQ(keyboard.Departures(), 1);
  EXPECT_EQ(keyboard.Arrivals(), 0);
  EXPECT_EQ(keyboard.TransfersOnOtherInterfaces(), 0);
}

// A second updater that shares no runtime folder with the first (another user, or sudo) and is
// started while the first one sends the blocks: the device's node is locked, so the second one
// sends nothing and says which node is busy.
TEST_F(UpgradeOverHidraw, ASecondUpdaterStartedDuringTheTransferLeavesTheDeviceAlone) {
  SimulatedDevice device(Keyboard(0x0074));
  EmulatedKeyboard keyboard(bed_, device, 0x0074);

  ChildProcess first;
  ASSERT_TRUE(first.Start({RIRUD_PROGRAM, "--headless", "--yes"}, ProgramEnvironment(folder_)));
  ASSERT_TRUE(first.AwaitOutput("\"high\":256}", std::chrono::seconds(60))) << "the transfer never started";
  const std::size_t requestsBefore = device.Requests().size();

  const std::string otherFolder = folder_ + "/other";
  std::filesystem::create_directory(otherFolder);
  ChildProcess second;
  ASSERT_TRUE(second.Start({RIRUD_PROGRAM, "--headless", "--yes", "--debug"}, ProgramEnvironment(otherFolder)));
  EXPECT_EQ(second.Wait(kRunBound), 6) << second.ReadErrors();
  EXPECT_TRUE(Contains(second.ReadErrors(), "/dev/hidraw")) << second.ReadErrors();
  EXPECT_TRUE(Contains(second.ReadErrors(), "busy")) << second.ReadErrors();
  EXPECT_TRUE(Contains(second.ReadErrors(), "mi_02&usb_1-2:1.2 -> Device or resource busy")) << "the trace names it";
  EXPECT_FALSE(Contains(second.ReadErrors(), "hid: set")) << second.ReadErrors();
  EXPECT_EQ(second.ReadOutput(), R"({"result":"busy","exit":6,"device":null,"new_version":null,"firmware":"6.0.0"})"
                                 "\n")
      << "no screen about a device another updater works on, only the result";

  const auto status = first.Wait(kRunBound);
  ASSERT_TRUE(status.has_value()) << first.ReadOutput();
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(Contains(first.ReadOutput(), "Firmware upgrade was successful!")) << first.ReadOutput();

  // From the header to the last block the device saw nothing but blocks, and each block once.
  const std::vector<SimulatedRequest> requests = device.Requests();
  ASSERT_GE(requests.size(), requestsBefore);
  const auto header =
      std::find_if(requests.begin(), requests.end(), [](const SimulatedRequest& r) { return r.code == 8; });
  ASSERT_NE(header, requests.end());
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const SimulatedRequest& r) { return r.code == 8; }), 1);
  const auto blocksEnd = header + 1 + kBlockCount;
  ASSERT_LE(blocksEnd, requests.end());
  EXPECT_TRUE(std::all_of(header + 1, blocksEnd, [](const SimulatedRequest& r) { return r.code == 9; }));
  EXPECT_EQ(device.BlocksReceived(), kBlockCount);
  EXPECT_EQ(device.Reprogrammings(), 1);
}

}  // namespace
}  // namespace platform
