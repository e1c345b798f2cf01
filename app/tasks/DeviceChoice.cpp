#include "app/tasks/DeviceChoice.h"

#include <cerrno>
#include <optional>

#include "hid/HidInterface.h"
#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"

namespace {

std::optional<DeviceGroup> SupportedGroup(const platform::HidInterfaceInfo& info) {
  if (info.vendorId != kSupportedVendorId) return std::nullopt;
  if (MatchesGroup(DeviceGroup::A, info.path)) return DeviceGroup::A;
  if (MatchesGroup(DeviceGroup::B, info.path)) return DeviceGroup::B;
  return std::nullopt;
}

// What `wanted` names: a path as listed, a node "/dev/hidraw2" or "hidraw2", or a USB location
// "usb:1-2".
bool Names(std::string_view wanted, const std::string& path) {
  if (wanted.starts_with("usb:")) {
    const std::string location = UsbLocationOf(path);
    return !location.empty() && wanted.substr(4) == location;
  }
  const std::string_view node = DeviceNodeOf(path);
  return wanted == path || wanted == node || (node.starts_with("/dev/") && wanted == node.substr(5));
}

}  // namespace

std::vector<SupportedInterface> ListSupportedInterfaces(platform::HidSystem& system) {
  std::vector<SupportedInterface> supported;
  for (platform::HidInterfaceInfo& info : system.ListInterfaces()) {
    if (const std::optional<DeviceGroup> group = SupportedGroup(info)) {
      supported.push_back({std::move(info), *group});
    }
  }
  return supported;
}

ResolvedDevice ResolveDevice(platform::HidSystem& system, const std::string& wanted) {
  const std::vector<platform::HidInterfaceInfo> present = system.ListInterfaces();
  const platform::HidInterfaceInfo* named = nullptr;
  for (const platform::HidInterfaceInfo& info : present) {
    if (Names(wanted, info.path)) named = &info;
  }
  if (named == nullptr) {
    return {{},
            platform::Format(_("--device %s: no such HID device is present (rirud-uvariza --list shows the supported "
                               "ones)"),
                             wanted.c_str())};
  }
  if (SupportedGroup(*named)) return {named->path, {}};
  // Another interface of a supported device (its keyboard interface, say) stands for the device.
  const std::string location = UsbLocationOf(named->path);
  if (!location.empty() && named->vendorId == kSupportedVendorId) {
    for (const platform::HidInterfaceInfo& info : present) {
      if (SupportedGroup(info) && UsbLocationOf(info.path) == location) return {info.path, {}};
    }
  }
  return {{},
          platform::Format(_("--device %s: not a supported keyboard or mouse (rirud-uvariza --list shows them)"),
                           wanted.c_str())};
}
