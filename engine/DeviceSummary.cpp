#include "engine/DeviceSummary.h"

#include "hid/DeviceLink.h"
#include "hid/ReportFrame.h"

DeviceSummary DeviceSummaryOf(const DeviceLink& link, platform::DeviceGroup group) {
  const DeviceInfo info = ResponseDeviceInfo(link.reply);
  DeviceSummary device;
  device.group = group;
  device.productId = link.hid.attributes.productId;
  device.path = link.hid.devicePath;
  device.version = FirmwareVersion{info[0], info[1], info[2]};
  device.modelCode = info[kDeviceInfoModelCode];
  return device;
}
