#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/RestartQuery.h"
#include "hid/DeviceGroups.h"
#include "platform/Clock.h"
#include "platform/HidSystem.h"

// The wait for the upgraded device after its transfer, and what the verdict may be about: which
// device is the upgraded one, when it may be asked, the device notices held while the transfer
// ran, the stages the run has reached and the version its restarted device reported.
//
// Identity. The device is known by its USB serial number and its USB location (its port, hubs
// included: "1-2.3") together, as many devices of one model ship with one serial number and a new
// firmware may report its serial differently:
//  - a serial identifies the device only while no other interface of its group carries it (seen
//    as the transfer began or at any time after); once two did, the port decides, and a device at
//    another port is another device whatever its serial says;
//  - while no present interface carries the recorded serial, the device of the group at the
//    upgraded device's port is the upgraded device, whatever serial it reports now (changed,
//    dropped or gained), unless a device of the group seen elsewhere with the serial it reports
//    has left its place (two devices may trade ports while the upgraded one restarts);
//  - after a restart of its own, a device of the group without a serial, back at another port,
//    is a candidate when the upgraded one had none either and it is the only device of the group
//    seen since the transfer began (a hub that renumbers, a restart that enumerates elsewhere);
//  - after the user was asked to unplug and reconnect it, a device of the group without a serial,
//    as the upgraded one had none, is a candidate when nothing was seen at its port while the
//    upgraded device was still there.
// A candidate is asked who it is (unlock and query) and nothing more; it stands for the upgraded
// device only when it reports the upgraded device's model. While the upgraded device itself is
// present, no candidate is looked at. Any interface counts as a sign of another device at a port,
// as notices of the protocol interface may come late or not at all; a port is free again once its
// device is seen to go. Paths are kept and compared normalised (platform/InterfacePathIdentity.h):
// a notice may spell a path in upper case.
//
// Departure. A device that restarts by itself still runs its old firmware until it goes: it is
// not asked before it was seen to leave, for up to kRemovalWaitMs where the system reports
// removals, and only kFallbackDepartureWaitMs where it cannot. A device that never leaves is
// judged after the bound.
//
// Used on one thread at a time (the dialog's); nothing here talks to a device.
class RestartVerification {
 public:
  enum class Identity {
    Itself,     // the upgraded device
    Candidate,  // may be it: asked who it is, and nothing more, to tell
    Another,    // another device: sent nothing
  };

  // A device notice that came while the transfer's worker used the link.
  struct HeldNotice {
    bool removal = false;  // else an arrival
    std::string path;
  };

  static constexpr platform::Millis kRemovalWaitMs = 60000;
  static constexpr platform::Millis kFallbackDepartureWaitMs = 10000;
  // The stages of a complete run that ends on a device notice: the offer taken, the removal of
  // the upgraded device's interface noticed, and a raised version read after its arrival.
  static constexpr int kStagesOfACompleteRun = 3;

  // The user took the offer for the device at `path` (the run's first stage). `manualReplug`: its
  // firmware does not restart by itself, the user reconnects it.
  void Begin(DeviceGroup group, const std::string& path, std::uint8_t modelCode, bool manualReplug,
             const std::vector<platform::HidInterfaceInfo>& present);
  bool Known() const { return known_; }
  DeviceGroup Group() const { return group_; }
  // The transfer is over; the restarted device is awaited from `now` on. `removalsReported`: the
  // system reports device removals in this run.
  void AwaitRestart(platform::Millis now, bool removalsReported);

  // What was seen afterwards: a listing of the present interfaces, a removal or an arrival notice.
  void Listed(const std::vector<platform::HidInterfaceInfo>& present);
  void Removed(const std::string& path);
  void Arrived(const std::string& path);
  // Whether the device has been seen to leave: a removal notice of one of its interfaces, or its
  // interface missing from a listing.
  bool Left() const { return left_; }
  // Whether the device may still run its old firmware at `now`: nothing may be asked yet.
  bool AwaitingDeparture(platform::Millis now) const;

  // What the interface at `path` is now, by `present` (the interfaces listed now). Before the run
  // began, any interface may be it.
  Identity IdentityOf(const std::string& path, const std::vector<platform::HidInterfaceInfo>& present) const;
  // A candidate that reported another model than the upgraded device: never taken again.
  void RuleOut(const std::string& path);
  bool ReportsUpgradedModel(std::uint8_t modelCode) const { return modelCode == modelCode_; }
  // Whether a removal notice of `path` may be about the upgraded device (its own interface, or any
  // interface at its port). Always true before the run began.
  bool MayHaveLeftThrough(const std::string& path) const;

  // Notices held while the transfer ran, handed back in the order they came.
  void Hold(HeldNotice notice) { held_.push_back(std::move(notice)); }
  std::vector<HeldNotice> TakeHeldNotices();
  void DropHeldNotices() { held_.clear(); }

  // The stages of the upgraded group; 0 for the other group, and for both before the offer.
  int StagesOf(DeviceGroup group) const { return known_ && group == group_ ? stages_ : 0; }
  // Whether `group`'s device is the one being upgraded: the notices of the other group's
  // devices do not move the run on.
  bool Upgrading(DeviceGroup group) const { return StagesOf(group) != 0; }
  void RemovalNoticed() { stages_ += 1; }
  // A raised version was read: whether the run is complete, as only an arrival after a noticed
  // removal completes it.
  bool RaisedVersionRead() { return (stages_ += 1) >= kStagesOfACompleteRun; }

  // The last version query after the restart, for the result screen.
  void Queried(const RestartQuery& query) { lastQuery_ = query; }
  std::optional<platform::FirmwareVersion> VersionRead() const;

 private:
  bool IsOwnInterface(const std::string& normalisedPath) const;
  Identity JudgeAlone(const std::string& normalisedPath, const std::string& serial,
                      const std::vector<platform::HidInterfaceInfo>& present) const;
  bool SerialIdentifies() const { return !serial_.empty() && !serialShared_; }
  bool OnlyDeviceOfTheGroupAt(const std::string& place, const std::vector<platform::HidInterfaceInfo>& present) const;
  // Where a device was seen: its port, or for a device not on USB its interface's path.
  static std::string PlaceOf(const std::string& normalisedPath);
  static bool Occupied(const std::string& place, const std::vector<platform::HidInterfaceInfo>& present);
  // `listed`: from a listing, which names the serial; else from a notice.
  void Saw(const platform::HidInterfaceInfo& info, bool listed);

  bool known_ = false;
  DeviceGroup group_ = DeviceGroup::A;
  std::uint8_t modelCode_ = 0;
  bool manualReplug_ = false;
  std::string path_;      // its protocol interface as the transfer began, normalised
  std::string serial_;    // empty: it had none
  std::string location_;  // empty: it is not on a USB port
  bool serialShared_ = false;
  bool left_ = false;
  std::optional<platform::Millis> awaitingSince_;
  bool removalsReported_ = false;
  std::set<std::string> seenWhilePresent_;             // places of other devices seen while it was there
  std::set<std::string> groupPlacesSeen_;              // places of the group's devices other than its own
  std::set<std::string> groupPlacesSeenWhilePresent_;  // the group's other devices beside it
  std::map<std::string, std::string> serialSeenAt_;    // the group's devices elsewhere: place, serial
  std::set<std::string> ruledOut_;                     // protocol interfaces, normalised
  std::vector<HeldNotice> held_;
  int stages_ = 0;
  RestartQuery lastQuery_;
};
