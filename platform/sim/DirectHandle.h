#pragma once

#include <memory>
#include <utility>

#include "platform/HidSystem.h"
#include "platform/sim/SimulatedDevice.h"

namespace platform {

// Reaches one simulated device directly, as an opened interface would, without a HID system
// around it: for exercising the command exchange alone. It never goes away with the device.
class DirectHandle final : public HidDevice {
 public:
  explicit DirectHandle(std::shared_ptr<SimulatedDevice> device) : device_(std::move(device)) {}
  int SetFeature(const FeatureReport& r) override { return device_->SetFeature(r); }
  int GetFeature(FeatureReport& r) override { return device_->GetFeature(r); }

 private:
  std::shared_ptr<SimulatedDevice> device_;
};

}  // namespace platform
