#include "app/hidstack/ChosenDeviceHidSystem.h"

#include <cerrno>

#include "hid/HidInterface.h"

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

std::unique_ptr<platform::HidDevice> ChosenDeviceHidSystem::Open(const std::string& path, bool read, bool write,
                                                                 int& error) {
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
