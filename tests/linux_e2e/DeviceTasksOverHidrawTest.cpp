// The program's device tasks against keyboards emulated by umockdev: listing, choosing one of
// two, checking the version, and a node the user may not open.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "EmulatedKeyboard.h"
#include "HidrawTestBed.h"
#include "ProgramOnTestBed.h"
#include "platform/sim/SimulatedDevice.h"
#include "tests/support/ChildProcess.h"

namespace platform {
namespace {

using testsupport::Finished;

constexpr auto kRunBound = std::chrono::seconds(120);
constexpr std::uint8_t kQuery = 17;
constexpr std::uint8_t kUnlock = 19;
constexpr std::uint8_t kHostAcknowledgement = 20;  // of the query's response

SimulatedDeviceConfig Keyboard() {
  SimulatedDeviceConfig config;
  config.group = DeviceGroup::A;
  config.productId = 0x0074;
  config.firmware = {5, 2, 1};
  config.modelCode = 14;
  config.versionAfterUpgrade = {6, 0, 0};
  config.restartMs = 300;
  return config;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::uint8_t> Codes(const SimulatedDevice& device) {
  std::vector<std::uint8_t> codes;
  for (const SimulatedRequest& request : device.Requests()) codes.push_back(request.code);
  return codes;
}

class DeviceTasksOverHidraw : public ProgramOnTestBed {
 protected:
  Finished Run(std::vector<std::string> args) const {
    args.insert(args.begin(), RIRUD_PROGRAM);
    return testsupport::RunProgram(args, Env(), kRunBound);
  }

  // Runs the program as a user without the right to ignore file permissions. Root keeps the
  // capabilities that allow that across exec unless they leave the bounding set, which is per
  // thread: a thread of its own drops them and starts the program.
  Finished RunWithoutFileCapabilities(std::vector<std::string> args, bool& dropped) const {
    Finished finished;
    dropped = true;
    std::thread starter([&] {
      if (::geteuid() == 0) {
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
          if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) dropped = false;
        }
      }
      if (dropped) finished = Run(std::move(args));
    });
    starter.join();
    return finished;
  }
};

TEST_F(DeviceTasksOverHidraw, ANodeWithoutPermissionIsNamedWithTheFixAndEndsWithStatusFive) {
  SimulatedDevice device(Keyboard());
  EmulatedKeyboard keyboard(bed_, device, 0x0074);
  bed_.DenyAccess(keyboard.ProtocolNode());

  bool dropped = false;
  const Finished run = RunWithoutFileCapabilities({"--headless", "--yes"}, dropped);
  if (!dropped) GTEST_SKIP() << "cannot drop the file capabilities here (prctl PR_CAPBSET_DROP)";
  ASSERT_TRUE(run.status.has_value()) << run.output;
  EXPECT_EQ(*run.status, 5) << run.output << run.errors;
  EXPECT_TRUE(Contains(run.output, "Found, but cannot be opened")) << run.output;
  EXPECT_TRUE(Contains(run.output, "/dev/hidraw2 cannot be opened: Permission denied")) << run.output;
  EXPECT_TRUE(Contains(run.output, "The udev rule packaging/70-rirud-uvariza.rules")) << run.output;
  EXPECT_FALSE(Contains(run.output, "There is no supported product")) << run.output;
  EXPECT_TRUE(Contains(run.errors, "open /dev/hidraw2: Permission denied")) << run.errors;

  const Finished check = RunWithoutFileCapabilities({"--check", "--json"}, dropped);
  EXPECT_EQ(check.status, 5) << check.output << check.errors;
  EXPECT_TRUE(Contains(check.output, "{\"check\":\"no-access\",\"exit\":5,")) << check.output;
  // The real node is looked at: which case it is (this machine's rule folders decide which) and
  // what mends it.
  EXPECT_TRUE(Contains(check.output, ",\"cause\":\"")) << check.output;
  EXPECT_TRUE(Contains(check.output, ",\"fix\":\"")) << check.output;

  const Finished list = RunWithoutFileCapabilities({"--list"}, dropped);
  EXPECT_EQ(list.status, 0) << list.errors;
  EXPECT_EQ(list.output, "/dev/hidraw2  keyboard 0074  usb 1-2  cannot open: Permission denied\n");

  EXPECT_TRUE(device.Requests().empty()) << "nothing reached the device";
}

// With two keyboards, --list shows both, --device upgrades the one it names and leaves the other
// alone, and --check on the other sends it nothing past the unlock and the version query.
TEST_F(DeviceTasksOverHidraw, OfTwoKeyboardsTheChosenOneIsUpgradedAndTheOtherOnlyChecked) {
  SimulatedDevice first(Keyboard());
  SimulatedDevice second(Keyboard());
  EmulatedKeyboard firstKeyboard(bed_, first, 0x0074, {"1-2", 0});
  EmulatedKeyboard secondKeyboard(bed_, second, 0x0074, {"1-3", 3});

  const Finished list = Run({"--list", "--json"});
  EXPECT_EQ(list.status, 0) << list.errors;
  EXPECT_EQ(list.output,
            "{\"path\":\"/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2\",\"group\":\"keyboard\","
            "\"product\":\"0074\",\"location\":\"1-2\",\"access\":true,\"error\":null}\n"
            "{\"path\":\"/dev/hidraw5?vid_2d9b&pid_0074&mi_02&usb_1-3:1.2\",\"group\":\"keyboard\","
            "\"product\":\"0074\",\"location\":\"1-3\",\"access\":true,\"error\":null}\n");

  const Finished upgrade = Run({"--headless", "--yes", "--device", "/dev/hidraw5"});
  ASSERT_TRUE(upgrade.status.has_value()) << upgrade.output;
  EXPECT_EQ(*upgrade.status, 0) << upgrade.output << upgrade.errors;
  EXPECT_TRUE(Contains(upgrade.output, "Firmware upgrade was successful!")) << upgrade.output;
  EXPECT_EQ(second.Reprogrammings(), 1);
  EXPECT_EQ(second.Version(), (FirmwareVersion{6, 0, 0}));
  EXPECT_TRUE(first.Requests().empty()) << "the other keyboard got nothing";

  const Finished check = Run({"--check", "--device=/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2"});
  EXPECT_EQ(check.status, 7) << check.output << check.errors;
  EXPECT_TRUE(Contains(check.output, "/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2: firmware 5.2.1"))
      << check.output;
  EXPECT_EQ(Codes(first), (std::vector<std::uint8_t>{kUnlock, kQuery, kHostAcknowledgement}));
  EXPECT_FALSE(first.Header().has_value());

  // The upgrade is in the history of real devices, with the chosen device's path.
  const Finished history = Run({"--history"});
  EXPECT_TRUE(Contains(history.output, "keyboard 0074 model 14  5.2.1 -> 6.0.0  upgraded (exit 0)  /dev/hidraw5?"))
      << history.output << history.errors;
}

}  // namespace
}  // namespace platform
