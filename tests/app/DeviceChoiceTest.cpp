#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/hidstack/ChosenDeviceHidSystem.h"
#include "app/tasks/DeviceChoice.h"
#include "app/tasks/DeviceList.h"

namespace {

using platform::HidEvent;
using platform::HidEventKind;
using platform::HidInterfaceInfo;

// A machine that lists what it is given, opens anything listed and passes on events it is told to.
class FakeMachine final : public platform::HidSystem {
 public:
  std::vector<HidInterfaceInfo> ListInterfaces() override { return interfaces; }
  std::unique_ptr<platform::HidDevice> Open(const std::string& path, bool, bool, int& error) override {
    opened.push_back(path);
    error = ENODEV;  // what is opened does not matter here, only whether it got through
    return nullptr;
  }
  void SetEventHandler(std::function<void(const HidEvent&)> h) override { handler = std::move(h); }

  // A device's three interfaces at a USB port, nodes numbered from `firstNode`.
  void PlugKeyboard(const std::string& port, int firstNode, std::uint16_t vendor = 0x2D9B) {
    for (int mi = 0; mi < 3; ++mi) {
      char path[128];
      std::snprintf(path, sizeof path, "/dev/hidraw%d?vid_%04x&pid_0074&mi_%02d&usb_%s:1.%d", firstNode + mi, vendor,
                    mi, port.c_str(), mi);
      interfaces.push_back({path, vendor, 0x0074, mi, 0, 0, mi == 2 ? std::uint16_t{65} : std::uint16_t{0}, ""});
    }
  }

  std::vector<HidInterfaceInfo> interfaces;
  std::vector<std::string> opened;
  std::function<void(const HidEvent&)> handler;
};

TEST(DeviceChoice, OnlyProtocolInterfacesOfSupportedDevicesAreListed) {
  FakeMachine machine;
  machine.PlugKeyboard("1-2", 0);
  machine.PlugKeyboard("1-4", 3, 0x046D);  // another maker's device with the same ids otherwise
  const std::vector<SupportedInterface> listed = ListSupportedInterfaces(machine);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].info.path, "/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2");
  EXPECT_EQ(FormatListedDevice(listed[0], EACCES, false),
            "/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2  keyboard  product 0074  usb 1-2  "
            "cannot open: Permission denied");
  EXPECT_EQ(FormatListedDevice(listed[0], 0, true),
            "{\"path\":\"/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2\",\"group\":\"keyboard\","
            "\"product\":\"0074\",\"location\":\"1-2\",\"access\":true,\"error\":null}");
  EXPECT_TRUE(machine.opened.empty()) << "listing opens nothing";
}

TEST(DeviceChoice, ADeviceIsNamedByItsPathOrAnyOfItsNodes) {
  FakeMachine machine;
  machine.PlugKeyboard("1-2", 0);
  machine.PlugKeyboard("1-3", 3);
  machine.PlugKeyboard("1-4", 6, 0x046D);
  const std::string second = "/dev/hidraw5?vid_2d9b&pid_0074&mi_02&usb_1-3:1.2";
  const struct {
    const char* wanted;
    const char* path;   // empty: refused
    const char* error;  // part of the message
  } cases[] = {
      {"/dev/hidraw5", second.c_str(), ""},
      {second.c_str(), second.c_str(), ""},
      {"/dev/hidraw3", second.c_str(), ""},  // the keyboard interface stands for its device
      {"/dev/hidraw2", "/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2", ""},
      {"/dev/hidraw9", "", "no such HID device"},
      {"/dev/hidraw", "", "no such HID device"},
      {"/dev/hidraw8", "", "not a supported"},
  };
  for (const auto& c : cases) {
    const ResolvedDevice resolved = ResolveDevice(machine, c.wanted);
    EXPECT_EQ(resolved.path, c.path) << c.wanted;
    EXPECT_NE(resolved.error.find(c.error), std::string::npos) << resolved.error;
    if (!resolved.path.empty()) {
      EXPECT_EQ(resolved.error, "");
    }
  }
}

// The chosen device keeps its USB port when it restarts, while its nodes get new numbers: it is
// followed there, and the other device stays out of sight for listings, opens and events.
TEST(DeviceChoice, TheChosenDeviceAloneIsSeenAlsoAfterItsRestart) {
  FakeMachine machine;
  machine.PlugKeyboard("1-2", 0);
  machine.PlugKeyboard("1-3", 3);
  ChosenDeviceHidSystem chosen(machine, "/dev/hidraw5?vid_2d9b&pid_0074&mi_02&usb_1-3:1.2");

  std::vector<std::string> listed;
  for (const HidInterfaceInfo& info : chosen.ListInterfaces()) listed.push_back(info.path);
  EXPECT_EQ(listed, (std::vector<std::string>{"/dev/hidraw3?vid_2d9b&pid_0074&mi_00&usb_1-3:1.0",
                                              "/dev/hidraw4?vid_2d9b&pid_0074&mi_01&usb_1-3:1.1",
                                              "/dev/hidraw5?vid_2d9b&pid_0074&mi_02&usb_1-3:1.2"}));

  int error = 0;
  EXPECT_FALSE(chosen.Open("/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2", true, true, error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(machine.opened.empty()) << "the other device is never opened";
  chosen.Open("/dev/hidraw5?vid_2d9b&pid_0074&mi_02&usb_1-3:1.2", true, true, error);
  EXPECT_EQ(machine.opened.size(), 1u);

  std::vector<std::string> seen;
  chosen.SetEventHandler([&](const HidEvent& event) { seen.push_back(event.path); });
  ASSERT_TRUE(machine.handler);
  machine.handler({HidEventKind::Removal, "/dev/hidraw5?vid_2d9b&pid_0074&mi_02&usb_1-3:1.2"});
  machine.handler({HidEventKind::Arrival, "/dev/hidraw8?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2"});
  machine.handler({HidEventKind::Arrival, "/dev/hidraw9?vid_2d9b&pid_0074&mi_02&usb_1-3:1.2"});
  EXPECT_EQ(seen, (std::vector<std::string>{"/dev/hidraw5?vid_2d9b&pid_0074&mi_02&usb_1-3:1.2",
                                            "/dev/hidraw9?vid_2d9b&pid_0074&mi_02&usb_1-3:1.2"}));
  chosen.SetEventHandler(nullptr);
  EXPECT_FALSE(machine.handler);
}

}  // namespace
