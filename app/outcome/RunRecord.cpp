#include "app/outcome/RunRecord.h"

#include "hid/DeviceLink.h"

namespace {

// Query response: frame bytes 4-7 carry major, minor, patch and model code.
constexpr std::size_t kReplyInfo = 4;

}  // namespace

void RunRecord::Add(ScreenRecord screen) {
  std::lock_guard<std::mutex> lock(mutex_);
  screens_.push_back(std::move(screen));
}

std::vector<ScreenRecord> RunRecord::Screens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return screens_;
}

void RunRecord::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  screens_.clear();
}

DeviceSummary DeviceSummaryOf(const DeviceLink& link, platform::DeviceGroup group) {
  DeviceSummary device;
  device.group = group;
  device.productId = link.hid.attributes.productId;
  device.path = link.hid.devicePath;
  device.version = FirmwareVersion{link.reply[kReplyInfo], link.reply[kReplyInfo + 1], link.reply[kReplyInfo + 2]};
  device.modelCode = link.reply[kReplyInfo + 3];
  return device;
}
