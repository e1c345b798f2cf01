#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hid/DeviceGroups.h"
#include "platform/HidSystem.h"

// Which of the present devices the program works on: every supported one for --list, the one
// --device names, or (without --device) the first one detection finds.

// A present protocol interface of a supported device.
struct SupportedInterface {
  platform::HidInterfaceInfo info;
  DeviceGroup group = DeviceGroup::A;
};

// The supported devices present, in the order the system lists them. Lists only; opens nothing.
std::vector<SupportedInterface> ListSupportedInterfaces(platform::HidSystem& system);

// "keyboard" for group A, "mouse" for group B.
const char* GroupName(DeviceGroup group);

// The protocol interface `wanted` names: its path as listed, its device node ("/dev/hidraw5"),
// or the node of another interface of the same device. On failure `error` says why in one line.
struct ResolvedDevice {
  std::string path;   // empty on failure
  std::string error;
};
ResolvedDevice ResolveDevice(platform::HidSystem& system, const std::string& wanted);

// The machine's HID interfaces narrowed to one device: the interfaces at its USB location (or,
// for a device without one, its own path), listings, opens and hotplug events alike. The device
// keeps its location when it restarts, while its node numbers may change, so the upgrade finds it
// again; another supported device plugged in meanwhile stays invisible.
class ChosenDeviceHidSystem final : public platform::HidSystem {
 public:
  ChosenDeviceHidSystem(platform::HidSystem& inner, std::string chosenPath);

  std::vector<platform::HidInterfaceInfo> ListInterfaces() override;
  std::unique_ptr<platform::HidDevice> Open(const std::string& path, bool read, bool write,
                                            int& error) override;
  std::vector<platform::HidInterfaceHolder> OtherHolders(const std::string& path) override {
    return inner_.OtherHolders(path);
  }
  void SetEventHandler(std::function<void(const platform::HidEvent&)> handler) override;

 private:
  bool IsChosen(const std::string& path) const;

  platform::HidSystem& inner_;
  const std::string chosenPath_;
  const std::string location_;  // empty: only chosenPath_ itself
};
