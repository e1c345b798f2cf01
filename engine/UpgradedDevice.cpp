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
  if (!known_) return;
  if (!left_) {
    const bool stillThere = std::any_of(present.begin(), present.end(),
                                        [this](const platform::HidInterfaceInfo& i) { return Lower(i.path) == path_; });
    if (stillThere) {
      for (const platform::HidInterfaceInfo& info : present) SeenBeside(Lower(info.path));
      return;
    }
    left_ = true;
  }
  // A port whose device has gone is free again: the upgraded device may be plugged in there.
  std::set<std::string> occupied;
  for (const platform::HidInterfaceInfo& info : present) occupied.insert(PlaceOf(Lower(info.path)));
  std::erase_if(seenWhilePresent_, [&occupied](const std::string& place) { return !occupied.contains(place); });
}

void UpgradedDevice::Removed(const std::string& path) {
  if (!known_) return;
  if (MayHaveLeftThrough(path)) {
    left_ = true;
  } else {
    seenWhilePresent_.erase(PlaceOf(Lower(path)));
  }
}

void UpgradedDevice::Arrived(const std::string& path) {
  if (known_ && !left_) SeenBeside(Lower(path));
}

bool UpgradedDevice::MayBe(const platform::HidInterfaceInfo& info, bool replugged) const {
  if (!known_) return true;
  const std::string path = Lower(info.path);
  if (!MatchesGroup(group_, path)) return false;
  if (!serial_.empty()) return info.serial == serial_;
  if (IsOwnInterface(path)) return true;
  // Without a serial and a port, a device that was not there beside it is the best sign left.
  if (replugged || location_.empty()) return !seenWhilePresent_.contains(PlaceOf(path)) && !ruledOut_.contains(path);
  return false;
}

bool UpgradedDevice::IsItself(const platform::HidInterfaceInfo& info) const {
  if (!known_) return false;
  const std::string path = Lower(info.path);
  if (!MatchesGroup(group_, path)) return false;
  return serial_.empty() ? IsOwnInterface(path) : info.serial == serial_;
}

void UpgradedDevice::RuleOut(const std::string& path) { ruledOut_.insert(Lower(path)); }

bool UpgradedDevice::MayHaveLeftThrough(const std::string& path) const {
  return !known_ || IsOwnInterface(Lower(path));
}

bool UpgradedDevice::IsOwnInterface(const std::string& lowerPath) const {
  if (lowerPath == path_) return true;
  return !location_.empty() && UsbLocationOf(lowerPath) == location_;
}

std::string UpgradedDevice::PlaceOf(const std::string& lowerPath) {
  const std::string location = UsbLocationOf(lowerPath);
  return location.empty() ? lowerPath : "usb " + location;
}

void UpgradedDevice::SeenBeside(const std::string& lowerPath) {
  if (IsOwnInterface(lowerPath)) return;
  // Off USB only the interface itself can be told apart, and only the group's are looked at.
  if (UsbLocationOf(lowerPath).empty() && !MatchesGroup(group_, lowerPath)) return;
  seenWhilePresent_.insert(PlaceOf(lowerPath));
}
