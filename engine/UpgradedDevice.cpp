#include "engine/UpgradedDevice.h"

#include <algorithm>
#include <cctype>

#include "hid/HidInterface.h"

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

void UpgradedDevice::Take(DeviceGroup group, const std::string& path,
                          const std::vector<platform::HidInterfaceInfo>& present) {
  *this = UpgradedDevice{};
  known_ = true;
  group_ = group;
  path_ = Lower(path);
  location_ = UsbLocationOf(path);
  for (const platform::HidInterfaceInfo& info : present) {
    if (Lower(info.path) == path_) serial_ = info.serial;
  }
  Listed(present);
}

void UpgradedDevice::Listed(const std::vector<platform::HidInterfaceInfo>& present) {
  if (!known_ || left_) return;
  const bool stillThere = std::any_of(present.begin(), present.end(),
                                      [this](const platform::HidInterfaceInfo& i) { return Lower(i.path) == path_; });
  if (!stillThere) {
    left_ = true;
    return;
  }
  for (const platform::HidInterfaceInfo& info : present) {
    const std::string path = Lower(info.path);
    if (MatchesGroup(group_, path) && !IsOwnInterface(path)) seenWhilePresent_.insert(path);
  }
}

void UpgradedDevice::Removed(const std::string& path) {
  if (known_ && MayHaveLeftThrough(path)) left_ = true;
}

void UpgradedDevice::Arrived(const std::string& path) {
  const std::string lower = Lower(path);
  if (!known_ || left_ || !MatchesGroup(group_, lower) || IsOwnInterface(lower)) return;
  seenWhilePresent_.insert(lower);
}

bool UpgradedDevice::MayBe(const platform::HidInterfaceInfo& info, bool replugged) const {
  if (!known_) return true;
  const std::string path = Lower(info.path);
  if (!MatchesGroup(group_, path)) return false;
  if (!serial_.empty()) return info.serial == serial_;
  if (IsOwnInterface(path)) return true;
  // Without a serial and a port, a device that was not there beside it is the best sign left.
  if (replugged || location_.empty()) return !seenWhilePresent_.contains(path);
  return false;
}

bool UpgradedDevice::IsItself(const platform::HidInterfaceInfo& info) const {
  if (!known_) return false;
  const std::string path = Lower(info.path);
  if (!MatchesGroup(group_, path)) return false;
  return serial_.empty() ? IsOwnInterface(path) : info.serial == serial_;
}

bool UpgradedDevice::MayHaveLeftThrough(const std::string& path) const {
  return !known_ || IsOwnInterface(Lower(path));
}

bool UpgradedDevice::IsOwnInterface(const std::string& lowerPath) const {
  if (lowerPath == path_) return true;
  return !location_.empty() && UsbLocationOf(lowerPath) == location_;
}
