#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "app/hidstack/TracingHidSystem.h"
#include "platform/Clock.h"
#include "platform/io/DebugOutput.h"
#include "platform/recording/HidCallText.h"
#include "platform/sim/SimulatedHidSystem.h"

using namespace platform;

// With a keyboard and a mouse open at once, every trace line says which one it is about.
TEST(TracingHidSystem, EachLineNamesTheDeviceItIsAbout) {
  VirtualClock clock;
  SimulatedHidSystem machine(clock);
  SimulatedDeviceConfig mouse;
  mouse.group = DeviceGroup::B;
  mouse.productId = 0x0078;
  machine.Plug(SimulatedDeviceConfig{});
  machine.Plug(mouse);
  TracingHidSystem tracing(machine);

  FeatureReport report{};
  report[2] = 0x11;
  std::string expected;
  SetDebugOutputEnabled(true);
  testing::internal::CaptureStderr();
  for (const HidInterfaceInfo& info : tracing.ListInterfaces()) {
    if (info.interfaceNumber != 2) continue;
    int error = 0;
    auto device = tracing.Open(info.path, true, true, error);
    ASSERT_TRUE(device) << info.path;
    const int set = device->SetFeature(report);
    FeatureReport reply{};
    const int get = device->GetFeature(reply);
    expected += "hid: open " + info.path + " -> ok\n";
    expected += "hid: set " + info.path + ": " + HexBytes(report) + " -> " + ErrorText(set) + "\n";
    expected +=
        "hid: get " + info.path + ": " + (get == 0 ? HexBytes(reply) : "(nothing)") + " -> " + ErrorText(get) + "\n";
  }
  const std::string trace = testing::internal::GetCapturedStderr();
  SetDebugOutputEnabled(false);
  EXPECT_NE(expected.find("pid_0076&mi_02"), std::string::npos);
  EXPECT_NE(expected.find("pid_0078&mi_02"), std::string::npos);
  EXPECT_EQ(trace, expected);
  machine.Shutdown();
}

// The trace shows whom the machine names as other holders of a device, and passes them on.
TEST(TracingHidSystem, OtherHoldersOfADeviceAreTraced) {
  class HeldMachine final : public HidSystem {
   public:
    std::vector<HidInterfaceInfo> ListInterfaces() override { return {}; }
    std::unique_ptr<HidDevice> Open(const std::string&, bool, bool, int& error) override {
      error = ENODEV;
      return nullptr;
    }
    std::vector<HidInterfaceHolder> OtherHolders(const std::string& path) override {
      if (path.find("hidraw3") == std::string::npos) return {};
      return {{99, "ibus-daemon"}, {812, "keyd"}};
    }
    void SetEventHandler(std::function<void(const HidEvent&)>) override {}
  } machine;
  TracingHidSystem tracing(machine);

  SetDebugOutputEnabled(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tracing.OtherHolders("/dev/hidraw3?vid_2d9b"), machine.OtherHolders("/dev/hidraw3"));
  EXPECT_TRUE(tracing.OtherHolders("/dev/hidraw4?vid_2d9b").empty());
  // A path from a recording, with escapes for the terminal of whoever replays it: shown escaped.
  EXPECT_TRUE(tracing.OtherHolders("/dev/\x1b[2J\x1b]0;owned\x07\nhid: forged").empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "hid: also open /dev/hidraw3?vid_2d9b -> ibus-daemon (pid 99), keyd (pid 812)\n"
            "hid: also open /dev/hidraw4?vid_2d9b -> none seen\n"
            "hid: also open /dev/\\x1b[2J\\x1b]0;owned\\x07\\x0ahid: forged -> none seen\n");
  SetDebugOutputEnabled(false);
}
