#include "app/outcome/DeviceJson.h"

#include "app/tasks/DeviceText.h"
#include "platform/DeviceGroup.h"

platform::JsonObjectWriter& AddDevice(platform::JsonObjectWriter& out, const std::optional<DeviceSummary>& device) {
  if (!device) return out.AddNull("device");
  platform::JsonObjectWriter object;
  return out.Add("device", AddDeviceMembers(object, *device, "version"));
}

platform::JsonObjectWriter& AddDeviceMembers(platform::JsonObjectWriter& out, const DeviceSummary& device,
                                             std::string_view versionKey) {
  return out.Add("group", platform::GroupName(device.group))
      .Add("product", HexId(device.productId))
      .Add("path", device.path)
      .Add("model", device.modelCode)
      .Add(versionKey, device.version);
}
