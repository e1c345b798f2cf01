#include "app/DeviceChoice.h"

#include <cerrno>
#include <optional>

#include "hid/HidInterface.h"

namespace {

std::optional<DeviceGroup> SupportedGroup(const platform::HidInterfaceInfo& info) {
  if (info.vendorId != kSupportedVendorId) return std::nullopt;
  if (MatchesGroup(DeviceGroup::A, info.path)) return DeviceGroup::A;
  if (MatchesGroup(DeviceGroup::B, info.path)) return DeviceGroup::B;
  return std::nullopt;
}

bool Names(const std::string& wanted, const std::string& path) {
  return wanted == path || wanted == DeviceNodeOf(path);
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

const char* GroupName(DeviceGroup group) { return group == DeviceGroup::A ? "keyboard" : "mouse"; }

ResolvedDevice ResolveDevice(platform::HidSystem& system, const std::string& wanted) {
  const std::vector<platform::HidInterfaceInfo> present = system.ListInterfaces();
  const platform::HidInterfaceInfo* named = nullptr;
  for (const platform::HidInterfaceInfo& info : present) {
    if (Names(wanted, info.path)) named = &info;
  }
  if (named == nullptr) {
    return {{}, "--device " + wanted + ": no such HID device is present (rirud-uvariza --list shows the supported ones)"};
  }
  if (SupportedGroup(*named)) return {named->path, {}};
  // Another interface of a supported device (its keyboard interface, say) stands for the device.
  const std::string location = UsbLocationOf(named->path);
  if (!location.empty() && named->vendorId == kSupportedVendorId) {
    for (const platform::HidInterfaceInfo& info : present) {
      if (SupportedGroup(info) && UsbLocationOf(info.path) == location) return {info.path, {}};
    }
  }
  return {{}, "--device " + wanted + ": not a supported keyboard or mouse (rirud-uvariza --list shows them)"};
}

ChosenDeviceHidSystem::ChosenDeviceHidSystem(platform::HidSystem& inner, std::string chosenPath)
    : inner_(inner), chosenPath_(std::move(chosenPath)), location_(UsbLocationOf(chosenPath_)) {}

bool ChosenDeviceHidSystem::IsChosen(const std::string& path) const {
  return location_.empty() ? path == chosenPath_ : UsbLocationOf(path) == location_;
}

std::vector<platform::HidInterfaceInfo> ChosenDeviceHidSystem::ListInterfaces() {
  std::vector<platform::HidInterfaceInfo> chosen;
  for (platform::HidInterfaceInfo& info : inner_.ListInterfaces()) {
    if (IsChosen(info.path)) chosen.push_back(std::move(info));
  }
  return chosen;
}

std::unique_ptr<platform::HidDevice> ChosenDeviceHidSystem::Open(const std::string& path, bool read,
                                                                 bool write, int& error) {
  if (!IsChosen(path)) {
    error = ENOENT;
    return nullptr;
  }
  return inner_.Open(path, read, write, error);
}

void ChosenDeviceHidSystem::SetEventHandler(std::function<void(const platform::HidEvent&)> handler) {
  if (!handler) {
    inner_.SetEventHandler(nullptr);
    return;
  }
  inner_.SetEventHandler([this, handler = std::move(handler)](const platform::HidEvent& event) {
    if (IsChosen(event.path)) handler(event);
  });
}
