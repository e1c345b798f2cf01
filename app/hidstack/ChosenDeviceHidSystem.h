#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/HidSystem.h"

// The machine's HID interfaces narrowed to one device: the interfaces at its USB location (or,
// for a device without one, its own path), listings, opens and hotplug events alike. The device
// keeps its location when it restarts, while its node numbers may change, so the upgrade finds it
// again; another supported device plugged in meanwhile stays invisible.
class ChosenDeviceHidSystem final : public platform::HidSystem {
 public:
  ChosenDeviceHidSystem(platform::HidSystem& inner, std::string chosenPath);

  std::vector<platform::HidInterfaceInfo> ListInterfaces() override;
  std::unique_ptr<platform::HidDevice> Open(const std::string& path, bool read, bool write, int& error) override;
  std::vector<platform::HidInterfaceHolder> OtherHolders(const std::string& path) override {
    return inner_.OtherHolders(path);
  }
  void SetEventHandler(std::function<void(const platform::HidEvent&)> handler) override;
  bool ReportsRemovals() override { return inner_.ReportsRemovals(); }

 private:
  bool IsChosen(const std::string& path) const;

  platform::HidSystem& inner_;
  const std::string chosenPath_;
  const std::string location_;  // empty: only chosenPath_ itself
};
