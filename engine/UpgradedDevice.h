#pragma once

#include <set>
#include <string>
#include <vector>

#include "hid/DeviceGroups.h"
#include "platform/HidSystem.h"

// The device an upgrade is about, and what has been seen of it since its transfer began. After
// the transfer the verdict must be about this device, and nothing may be sent to another one:
// every interface the reconnection would open is asked about here first.
//
// It is known by its USB serial number where it has one, else by its USB location (the port: a
// device that restarts by itself comes back on it). A user who has to unplug and reconnect the
// device may use another port: without a serial, a device of the group is then taken for it when
// nothing was seen at that port while the upgraded device was still there (present as the
// transfer began, or arrived before it left), and when it reports the upgraded device's model.
// Any interface counts as a sign of another device at a port, as notices of the protocol
// interface may come late or not at all. A port is free again once its device is seen to go.
// Paths are compared without regard to letter case, as notices may spell them either way.
//
// Used on one thread at a time (the dialog's); nothing here talks to a device.
class UpgradedDevice {
 public:
  // Takes the identity of the interface at `path`, of `group`, from the interfaces present now.
  void Take(DeviceGroup group, const std::string& path, const std::vector<platform::HidInterfaceInfo>& present);
  bool Known() const { return known_; }

  // What was seen afterwards: a listing of the present interfaces, a removal or an arrival notice.
  void Listed(const std::vector<platform::HidInterfaceInfo>& present);
  void Removed(const std::string& path);
  void Arrived(const std::string& path);

  // Whether the device has been seen to leave: a removal notice of one of its interfaces, or its
  // interface missing from a listing.
  bool Left() const { return left_; }

  // Whether `info` (a protocol interface of any group) may be the upgraded device now.
  // `replugged`: the user was asked to unplug and reconnect it, possibly at another port.
  bool MayBe(const platform::HidInterfaceInfo& info, bool replugged) const;

  // Whether `info` is the upgraded device by what identifies it: its serial number, or without
  // one, its port. A device of the group taken for it by elimination (MayBe after a replug) is
  // only a guess, and never chosen while this one is present.
  bool IsItself(const platform::HidInterfaceInfo& info) const;

  // A guess that turned out to be another device (it reports another model): never taken again.
  void RuleOut(const std::string& path);

  // Whether a removal notice of `path` may be about the upgraded device (its own interface, or any
  // interface at its port). Always true before an identity is taken.
  bool MayHaveLeftThrough(const std::string& path) const;

 private:
  bool IsOwnInterface(const std::string& lowerPath) const;
  // Where another device was seen: its port, or for a device not on USB its interface's path.
  static std::string PlaceOf(const std::string& lowerPath);
  void SeenBeside(const std::string& lowerPath);

  bool known_ = false;
  DeviceGroup group_ = DeviceGroup::A;
  std::string path_;      // its protocol interface as the transfer began, lower case
  std::string serial_;    // empty: it has none
  std::string location_;  // empty: it is not on a USB port
  bool left_ = false;
  std::set<std::string> seenWhilePresent_;  // PlaceOf other devices seen while it was there
  std::set<std::string> ruledOut_;          // protocol interfaces, lower case
};
