#include "engine/RestartVerification.h"

#include <algorithm>

#include "hid/HidInterface.h"
#include "platform/InterfacePathIdentity.h"

namespace {

using platform::NormalisedInterfacePath;
using platform::SameInterface;

// The serial number `present` lists for the interface at `path`; empty when it is not listed.
std::string SerialOf(const std::string& path, const std::vector<platform::HidInterfaceInfo>& present) {
  for (const platform::HidInterfaceInfo& info : present) {
    if (SameInterface(info.path, path)) return info.serial;
  }
  return {};
}

}  // namespace

void RestartVerification::Begin(DeviceGroup group, const std::string& path, std::uint8_t modelCode, bool manualReplug,
                                const std::vector<platform::HidInterfaceInfo>& present) {
  *this = RestartVerification{};
  known_ = true;
  group_ = group;
  modelCode_ = modelCode;
  manualReplug_ = manualReplug;
  path_ = NormalisedInterfacePath(path);
  location_ = UsbLocationOf(path_);
  serial_ = SerialOf(path_, present);
  stages_ = 1;
  Listed(present);
}

void RestartVerification::AwaitRestart(platform::Millis now, bool removalsReported) {
  awaitingSince_ = now;
  removalsReported_ = removalsReported;
}

void RestartVerification::Listed(const std::vector<platform::HidInterfaceInfo>& present) {
  if (!known_) return;
  // Two places that carry the serial at once, or a device that was there beside the upgraded one
  // (and has not been seen to go) carries it: the serial names no single device.
  std::set<std::string> carrying;
  for (const platform::HidInterfaceInfo& info : present) {
    const std::string path = NormalisedInterfacePath(info.path);
    if (!serial_.empty() && info.serial == serial_ && MatchesGroup(group_, path)) carrying.insert(PlaceOf(path));
  }
  const bool besideIt = std::any_of(carrying.begin(), carrying.end(),
                                    [this](const std::string& place) { return seenWhilePresent_.contains(place); });
  if (carrying.size() > 1 || besideIt) serialShared_ = true;

  if (!left_) {
    const bool stillThere = std::any_of(present.begin(), present.end(), [this](const platform::HidInterfaceInfo& i) {
      return SameInterface(i.path, path_);
    });
    if (!stillThere) left_ = true;
  }
  for (const platform::HidInterfaceInfo& info : present) Saw(info, true);
  if (!left_) return;
  // A port whose device has gone is free again: the upgraded device may be plugged in there.
  std::set<std::string> occupied;
  for (const platform::HidInterfaceInfo& info : present) occupied.insert(PlaceOf(NormalisedInterfacePath(info.path)));
  std::erase_if(seenWhilePresent_, [&occupied](const std::string& place) { return !occupied.contains(place); });
}

void RestartVerification::Removed(const std::string& path) {
  if (!known_) return;
  if (MayHaveLeftThrough(path)) {
    left_ = true;
  } else {
    seenWhilePresent_.erase(PlaceOf(NormalisedInterfacePath(path)));
  }
}

void RestartVerification::Arrived(const std::string& path) {
  if (!known_) return;
  platform::HidInterfaceInfo info;
  info.path = path;
  Saw(info, false);
}

void RestartVerification::Saw(const platform::HidInterfaceInfo& info, bool listed) {
  const std::string path = NormalisedInterfacePath(info.path);
  if (IsOwnInterface(path)) return;
  const bool ofTheGroup = MatchesGroup(group_, path);
  if (ofTheGroup) groupPlacesSeen_.insert(PlaceOf(path));
  if (ofTheGroup && !left_) groupPlacesSeenWhilePresent_.insert(PlaceOf(path));
  // A notice names no serial: only listings say which serial a device has.
  if (ofTheGroup && listed) serialSeenAt_[PlaceOf(path)] = info.serial;
  // Off USB only the interface itself can be told apart, and only the group's are looked at.
  if (!left_ && (ofTheGroup || !UsbLocationOf(path).empty())) seenWhilePresent_.insert(PlaceOf(path));
}

bool RestartVerification::AwaitingDeparture(platform::Millis now) const {
  if (!known_ || left_ || manualReplug_ || !awaitingSince_) return false;
  const platform::Millis bound = removalsReported_ ? kRemovalWaitMs : kFallbackDepartureWaitMs;
  return now - *awaitingSince_ < bound;
}

RestartVerification::Identity RestartVerification::IdentityOf(
    const std::string& path, const std::vector<platform::HidInterfaceInfo>& present) const {
  if (!known_) return Identity::Itself;
  const std::string normalisedPath = NormalisedInterfacePath(path);
  if (!MatchesGroup(group_, normalisedPath)) return Identity::Another;
  const Identity identity = JudgeAlone(normalisedPath, SerialOf(normalisedPath, present), present);
  if (identity != Identity::Candidate) return identity;
  // While the upgraded device is there itself, the verdict is about it, whichever device a search
  // by product id would come to first.
  const bool itselfPresent = std::any_of(present.begin(), present.end(), [&](const platform::HidInterfaceInfo& i) {
    const std::string other = NormalisedInterfacePath(i.path);
    return MatchesGroup(group_, other) && JudgeAlone(other, i.serial, present) == Identity::Itself;
  });
  return itselfPresent ? Identity::Another : Identity::Candidate;
}

RestartVerification::Identity RestartVerification::JudgeAlone(
    const std::string& normalisedPath, const std::string& serial,
    const std::vector<platform::HidInterfaceInfo>& present) const {
  if (SerialIdentifies() && serial == serial_) return Identity::Itself;
  const bool serialElsewhere =
      SerialIdentifies() && std::any_of(present.begin(), present.end(), [&](const platform::HidInterfaceInfo& i) {
        return i.serial == serial_ && MatchesGroup(group_, i.path) && !IsOwnInterface(NormalisedInterfacePath(i.path));
      });
  if (IsOwnInterface(normalisedPath)) {
    // At its port: itself, whatever serial its new firmware reports, unless its serial is at
    // another port now, or a device of the group seen elsewhere with the serial this one reports
    // has left its place (it may have been moved here while the upgraded one was away).
    const bool movedHere =
        serial != serial_ && std::any_of(serialSeenAt_.begin(), serialSeenAt_.end(), [&](const auto& seen) {
          return seen.second == serial && !Occupied(seen.first, present);
        });
    return serialElsewhere || movedHere ? Identity::Another : Identity::Itself;
  }
  if (serialShared_ || serialElsewhere || ruledOut_.contains(normalisedPath)) return Identity::Another;
  const std::string place = PlaceOf(normalisedPath);
  if (manualReplug_ || location_.empty()) {
    // Without a serial and a port, a device that was not there beside it is the best sign left.
    return serial_.empty() && serial.empty() && !seenWhilePresent_.contains(place) ? Identity::Candidate
                                                                                   : Identity::Another;
  }
  // A serial that changed as the port did would be two changes at once: only a device without a
  // serial, back without one, is taken for it by elimination.
  const bool neitherHasASerial = serial_.empty() && serial.empty();
  return left_ && neitherHasASerial && OnlyDeviceOfTheGroupAt(place, present) ? Identity::Candidate : Identity::Another;
}

bool RestartVerification::Occupied(const std::string& place, const std::vector<platform::HidInterfaceInfo>& present) {
  return std::any_of(present.begin(), present.end(), [&place](const platform::HidInterfaceInfo& i) {
    return PlaceOf(NormalisedInterfacePath(i.path)) == place;
  });
}

bool RestartVerification::OnlyDeviceOfTheGroupAt(const std::string& place,
                                                 const std::vector<platform::HidInterfaceInfo>& present) const {
  const bool onlyThisPlaceSeen = std::all_of(groupPlacesSeen_.begin(), groupPlacesSeen_.end(),
                                             [&place](const std::string& seen) { return seen == place; });
  const bool onlyThisPlacePresent =
      std::all_of(present.begin(), present.end(), [&](const platform::HidInterfaceInfo& i) {
        const std::string path = NormalisedInterfacePath(i.path);
        return !MatchesGroup(group_, path) || IsOwnInterface(path) || PlaceOf(path) == place;
      });
  return groupPlacesSeenWhilePresent_.empty() && onlyThisPlaceSeen && onlyThisPlacePresent;
}

void RestartVerification::RuleOut(const std::string& path) { ruledOut_.insert(NormalisedInterfacePath(path)); }

bool RestartVerification::MayHaveLeftThrough(const std::string& path) const {
  return !known_ || IsOwnInterface(NormalisedInterfacePath(path));
}

std::vector<RestartVerification::HeldNotice> RestartVerification::TakeHeldNotices() {
  std::vector<HeldNotice> notices;
  notices.swap(held_);
  return notices;
}

std::optional<platform::FirmwareVersion> RestartVerification::VersionRead() const {
  if (!lastQuery_.versionRead) return std::nullopt;
  return lastQuery_.version;
}

bool RestartVerification::IsOwnInterface(const std::string& normalisedPath) const {
  if (SameInterface(normalisedPath, path_)) return true;
  return !location_.empty() && UsbLocationOf(normalisedPath) == location_;
}

std::string RestartVerification::PlaceOf(const std::string& normalisedPath) {
  const std::string location = UsbLocationOf(normalisedPath);
  return location.empty() ? normalisedPath : "usb " + location;
}
