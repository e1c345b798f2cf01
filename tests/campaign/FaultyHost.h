#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/HidSystem.h"
#include "platform/sim/SimulatedDevice.h"
#include "tests/campaign/World.h"

namespace campaign {

// The machine between the program and the simulated devices, with what a world makes it do
// wrong: answers that come late, calls that stall and then time out, nodes that refuse to open
// for a moment after they appear, and arrival and removal notices delivered twice, not at all or
// out of order.
class FaultyHost final : public platform::HidSystem {
 public:
  struct Device {
    std::shared_ptr<platform::SimulatedDevice> device;
    HostFaults faults;
  };
  // Which of `devices` an interface path belongs to; null for none.
  using DeviceOf = std::function<const Device*(const std::string& path)>;

  FaultyHost(platform::HidSystem& inner, platform::Clock& clock, std::vector<NoticeFault> notices, DeviceOf deviceOf);

  // Told, on the calling thread, how long the calls stalled from now on will hold the program up
  // in all. Set before the program runs.
  void OnStall(std::function<void(platform::Millis lasting)> told) { stallBegun_ = std::move(told); }

  std::vector<platform::HidInterfaceInfo> ListInterfaces() override;
  std::unique_ptr<platform::HidDevice> Open(const std::string& path, bool read, bool write, int& error) override;
  std::vector<platform::HidInterfaceHolder> OtherHolders(const std::string& path) override {
    return inner_.OtherHolders(path);
  }
  void SetEventHandler(std::function<void(const platform::HidEvent&)> handler) override;
  bool ReportsRemovals() override { return inner_.ReportsRemovals(); }

 private:
  std::function<void(platform::Millis)> stallBegun_;
  class SlowDevice;
  struct SlowState;

  void Seen(const std::string& path);  // caller holds mutex_
  void Deliver(const std::function<void(const platform::HidEvent&)>& handler, const platform::HidEvent& event);

  platform::HidSystem& inner_;
  platform::Clock& clock_;
  const std::vector<NoticeFault> notices_;
  DeviceOf deviceOf_;
  std::mutex mutex_;
  std::map<std::string, platform::Millis> appeared_;  // path -> when it was first seen
  std::size_t noticesSeen_ = 0;
  std::optional<platform::HidEvent> held_;  // a notice that comes after the next one
  std::map<const platform::SimulatedDevice*, std::shared_ptr<SlowState>> states_;  // per device
};

}  // namespace campaign
