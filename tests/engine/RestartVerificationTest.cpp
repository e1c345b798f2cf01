// Which device the verdict after a restart may be about. After a manual replug, when neither
// device has a serial number, whatever was seen at a port while the upgraded keyboard was still
// there is another device, until it is seen to go; the notices come late, twice, or not at all,
// so any interface of a device is enough of a sign. After a restart of its own, the serial number
// and the port decide together, as serials are shared among devices and change with firmware.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/RestartVerification.h"

namespace {

// An interface of a keyboard as the simulated system names it: "/dev/hidrawN (usb-sim-1.<port>:1.<mi> ...)".
std::string Interface(int node, int port, int mi, const char* productId = "0074") {
  return "/dev/hidraw" + std::to_string(node) + " (usb-sim-1." + std::to_string(port) + ":1." + std::to_string(mi) +
         " vid_2d9b&pid_" + productId + "&mi_0" + std::to_string(mi) + ")";
}

platform::HidInterfaceInfo Info(const std::string& path, const std::string& serial = "") {
  platform::HidInterfaceInfo info;
  info.path = path;
  info.serial = serial;
  return info;
}

std::vector<platform::HidInterfaceInfo> Listing(const std::vector<std::string>& paths) {
  std::vector<platform::HidInterfaceInfo> list;
  list.reserve(paths.size());
  for (const std::string& path : paths) list.push_back(Info(path));
  return list;
}

using Identity = RestartVerification::Identity;

// The upgraded keyboard is on port 1 (nodes 0 to 2); what happens after the transfer began.
struct ReplugCase {
  const char* name;
  std::vector<std::string> presentAtStart;  // besides the upgraded keyboard
  std::function<void(RestartVerification&)> afterwards;
  std::string candidate;  // the protocol interface the reconnection looks at
  bool mayBe;
};

const std::string kUpgraded = Interface(2, 1, 2);

const ReplugCase kReplugCases[] = {
    {"ALoneNewcomerIsTaken", {}, [](RestartVerification& d) { d.Removed(kUpgraded); }, Interface(5, 2, 2), true},
    {"OneListedBesideItIsNot",
     {Interface(3, 2, 0), Interface(4, 2, 1), Interface(5, 2, 2)},
     [](RestartVerification& d) { d.Removed(kUpgraded); },
     Interface(5, 2, 2),
     false},
    // Its protocol interface's arrival was dropped, or came only after the upgraded one left.
    {"OneWhoseOtherInterfaceArrivedBesideItIsNot",
     {},
     [](RestartVerification& d) {
       d.Arrived(Interface(3, 2, 0));
       d.Removed(kUpgraded);
       d.Arrived(Interface(5, 2, 2));
     },
     Interface(5, 2, 2),
     false},
    {"APortFreedByARemovalNoticeTakesItAgain",
     {},
     [](RestartVerification& d) {
       d.Arrived(Interface(3, 2, 0));
       d.Removed(kUpgraded);
       d.Removed(Interface(3, 2, 0));
     },
     Interface(8, 2, 2),
     true},
    {"APortFreedInTheListingTakesItAgain",
     {Interface(3, 2, 0)},
     [](RestartVerification& d) {
       d.Removed(kUpgraded);
       d.Listed(Listing({Interface(9, 3, 2)}));
     },
     Interface(9, 2, 2),
     true},
    {"AnotherDeviceStillListedKeepsItsPort",
     {Interface(3, 2, 0)},
     [](RestartVerification& d) {
       d.Removed(kUpgraded);
       d.Listed(Listing({Interface(3, 2, 0), Interface(5, 2, 2)}));
     },
     Interface(5, 2, 2),
     false},
    {"OneThatReportedAnotherModelIsNotTakenAgain",
     {},
     [](RestartVerification& d) {
       d.Removed(kUpgraded);
       d.RuleOut(Interface(5, 2, 2));
     },
     Interface(5, 2, 2),
     false},
    {"AMouseIsNeverAKeyboard",
     {},
     [](RestartVerification& d) { d.Removed(kUpgraded); },
     Interface(5, 2, 2, "0078"),
     false},
};

class ReplugTest : public ::testing::TestWithParam<ReplugCase> {};

TEST_P(ReplugTest, OnlyADeviceNotSeenBesideTheUpgradedOneMayBeIt) {
  const ReplugCase& c = GetParam();
  std::vector<std::string> present = {Interface(0, 1, 0), Interface(1, 1, 1), kUpgraded};
  present.insert(present.end(), c.presentAtStart.begin(), c.presentAtStart.end());
  RestartVerification device;
  device.Begin(DeviceGroup::A, kUpgraded, 5, /*manualReplug=*/true, Listing(present));
  c.afterwards(device);

  EXPECT_TRUE(device.Left());
  // By elimination it is only ever a candidate; at its own port it is itself.
  EXPECT_EQ(device.IdentityOf(c.candidate, Listing({c.candidate})), c.mayBe ? Identity::Candidate : Identity::Another);
  EXPECT_EQ(device.IdentityOf(Interface(12, 1, 2), Listing({Interface(12, 1, 2)})), Identity::Itself);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplugTest, ::testing::ValuesIn(kReplugCases),
                         [](const ::testing::TestParamInfo<ReplugCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace

namespace {

// A keyboard's three interfaces at a port, with a serial number.
std::vector<platform::HidInterfaceInfo> Keyboard(int firstNode, int port, const std::string& serial) {
  std::vector<platform::HidInterfaceInfo> interfaces;
  interfaces.reserve(3);
  for (int mi = 0; mi < 3; ++mi) interfaces.push_back(Info(Interface(firstNode + mi, port, mi), serial));
  return interfaces;
}

std::vector<platform::HidInterfaceInfo> Together(std::vector<std::vector<platform::HidInterfaceInfo>> devices) {
  std::vector<platform::HidInterfaceInfo> all;
  for (auto& device : devices) all.insert(all.end(), device.begin(), device.end());
  return all;
}

// The upgraded keyboard restarts by itself; it is on port 1 with `serial` as the transfer begins.
struct AutomaticCase {
  const char* name;
  std::string serial;
  std::vector<platform::HidInterfaceInfo> besideAtStart;
  std::vector<platform::HidInterfaceInfo> besideDuringTransfer;  // listed while it is still there
  std::vector<platform::HidInterfaceInfo> afterItLeft;           // listed after it went
  std::string asked;                                             // a protocol interface of that listing
  Identity identity;
};

void PrintTo(const AutomaticCase& c, std::ostream* out) { *out << c.name; }

const AutomaticCase kAutomaticCases[] = {
    {"ItsOwnSerialAtItsPort", "S1", {}, {}, Keyboard(10, 1, "S1"), Interface(12, 1, 2), Identity::Itself},
    {"ItsUniqueSerialAtAnotherPort", "S1", {}, {}, Keyboard(10, 3, "S1"), Interface(12, 3, 2), Identity::Itself},
    {"ASharedSerialAtAnotherPortPresentFromTheStart",
     "S1",
     Keyboard(5, 2, "S1"),
     {},
     Together({Keyboard(5, 2, "S1")}),
     Interface(7, 2, 2),
     Identity::Another},
    {"ASharedSerialAtAnotherPortPluggedDuringTheTransfer",
     "S1",
     {},
     Keyboard(5, 2, "S1"),
     Together({Keyboard(5, 2, "S1")}),
     Interface(7, 2, 2),
     Identity::Another},
    {"ItsPortDecidesOnceItsSerialWasShared",
     "S1",
     Keyboard(5, 2, "S1"),
     {},
     Together({Keyboard(5, 2, "S1"), Keyboard(10, 1, "S1")}),
     Interface(12, 1, 2),
     Identity::Itself},
    {"ASerialChangedAtItsPort", "AAA", {}, {}, Keyboard(10, 1, "BBB"), Interface(12, 1, 2), Identity::Itself},
    {"ASerialDroppedAtItsPort", "AAA", {}, {}, Keyboard(10, 1, ""), Interface(12, 1, 2), Identity::Itself},
    {"ASerialGainedAtItsPort", "", {}, {}, Keyboard(10, 1, "CCC"), Interface(12, 1, 2), Identity::Itself},
    {"AKeyboardSeenElsewhereMovedToItsPort",
     "S1",
     Keyboard(5, 2, ""),
     {},
     Keyboard(10, 1, ""),
     Interface(12, 1, 2),
     Identity::Another},
    {"ItsPortWhileItsSerialIsAtAnotherPort",
     "AAA",
     {},
     {},
     Together({Keyboard(10, 1, "BBB"), Keyboard(20, 3, "AAA")}),
     Interface(12, 1, 2),
     Identity::Another},
    {"AloneAtAnotherPortWithoutASerial", "", {}, {}, Keyboard(10, 4, ""), Interface(12, 4, 2), Identity::Candidate},
    {"AloneAtAnotherPortWithAChangedSerial",
     "AAA",
     {},
     {},
     Keyboard(10, 4, "BBB"),
     Interface(12, 4, 2),
     Identity::Another},
    {"NotAloneWhenAnotherKeyboardWasSeenDuringTheTransfer",
     "",
     {},
     Keyboard(5, 2, ""),
     Keyboard(10, 4, ""),
     Interface(12, 4, 2),
     Identity::Another},
    {"NotAloneWhenItWasThereFromTheStart",
     "",
     Keyboard(5, 2, ""),
     {},
     Keyboard(5, 2, ""),
     Interface(7, 2, 2),
     Identity::Another},
    {"NotAloneBesideAnotherKeyboard",
     "",
     {},
     {},
     Together({Keyboard(10, 4, ""), Keyboard(20, 5, "")}),
     Interface(12, 4, 2),
     Identity::Another},
    {"ANewcomerIsNotItWhileItIsBackAtItsPort",
     "",
     {},
     {},
     Together({Keyboard(10, 4, ""), Keyboard(20, 1, "")}),
     Interface(12, 4, 2),
     Identity::Another},
};

class AutomaticRestartTest : public ::testing::TestWithParam<AutomaticCase> {};

TEST_P(AutomaticRestartTest, SerialAndPortDecideTogether) {
  const AutomaticCase& c = GetParam();
  RestartVerification device;
  device.Begin(DeviceGroup::A, Interface(2, 1, 2), 5, /*manualReplug=*/false,
               Together({Keyboard(0, 1, c.serial), c.besideAtStart}));
  device.Listed(Together({Keyboard(0, 1, c.serial), c.besideAtStart, c.besideDuringTransfer}));
  EXPECT_FALSE(device.Left());
  device.Listed(c.afterItLeft);
  EXPECT_TRUE(device.Left());
  EXPECT_EQ(device.IdentityOf(c.asked, c.afterItLeft), c.identity);
}

INSTANTIATE_TEST_SUITE_P(Cases, AutomaticRestartTest, ::testing::ValuesIn(kAutomaticCases),
                         [](const ::testing::TestParamInfo<AutomaticCase>& param) {
                           return std::string(param.param.name);
                         });

// Behind a hub: the keyboard on 1-2 shares its serial with one on the hub's port 1-2.3. The one at
// 1-2.3 is another device; the upgraded one is known again on 1-2 alone.
TEST(SharedSerialTest, AHubPortIsAPortOfItsOwn) {
  const auto keyboardAt = [](int firstNode, const std::string& location) {
    std::vector<platform::HidInterfaceInfo> interfaces;
    for (int mi = 0; mi < 3; ++mi) {
      interfaces.push_back(Info("/dev/hidraw" + std::to_string(firstNode + mi) + "?vid_2d9b&pid_0074&mi_0" +
                                    std::to_string(mi) + "&usb_" + location + ":1." + std::to_string(mi),
                                "0000000001"));
    }
    return interfaces;
  };
  const std::vector<platform::HidInterfaceInfo> upgraded = keyboardAt(0, "1-2");
  const std::vector<platform::HidInterfaceInfo> behindTheHub = keyboardAt(3, "1-2.3");
  RestartVerification device;
  device.Begin(DeviceGroup::A, upgraded[2].path, 5, /*manualReplug=*/false, Together({upgraded, behindTheHub}));
  device.Listed(behindTheHub);
  ASSERT_TRUE(device.Left());
  EXPECT_EQ(device.IdentityOf(behindTheHub[2].path, behindTheHub), Identity::Another);
  const std::vector<platform::HidInterfaceInfo> back = keyboardAt(10, "1-2");
  const std::vector<platform::HidInterfaceInfo> both = Together({behindTheHub, back});
  EXPECT_EQ(device.IdentityOf(back[2].path, both), Identity::Itself);
}

// A device that restarts by itself is not asked before it left: up to a minute where removals
// are reported, ten seconds where they cannot be; never on the manual-replug path, where the user
// is asked to unplug it.
// After a manual replug, a newcomer with a serial of its own is another device when the upgraded
// one had none: taking it would need its serial and its port to have changed at once.
TEST(ManualReplugTest, ANewcomerWithASerialIsAnotherDevice) {
  RestartVerification device;
  device.Begin(DeviceGroup::A, Interface(2, 1, 2), 5, /*manualReplug=*/true, Keyboard(0, 1, ""));
  device.Removed(Interface(2, 1, 2));
  const auto withSerial = Keyboard(10, 4, "SN7");
  device.Listed(withSerial);
  EXPECT_EQ(device.IdentityOf(Interface(12, 4, 2), withSerial), Identity::Another);
  const auto without = Keyboard(10, 4, "");
  EXPECT_EQ(device.IdentityOf(Interface(12, 4, 2), without), Identity::Candidate);
}

// Notices that came during the transfer are all that was seen of a keyboard plugged in then: once
// it is listed with the upgraded keyboard's serial, the serial names no single device.
TEST(SharedSerialTest, AKeyboardNoticedBesideItThatCarriesItsSerialIsAnother) {
  RestartVerification device;
  device.Begin(DeviceGroup::A, Interface(2, 1, 2), 5, false, Keyboard(0, 1, "S1"));
  device.Arrived(Interface(7, 2, 2));
  device.Removed(Interface(2, 1, 2));
  const auto later = Keyboard(5, 2, "S1");
  device.Listed(later);
  EXPECT_EQ(device.IdentityOf(Interface(7, 2, 2), later), Identity::Another);
}

TEST(DepartureWaitTest, LastsUntilItLeavesOrTheBoundForTheSystem) {
  for (const bool removalsReported : {true, false}) {
    RestartVerification device;
    device.Begin(DeviceGroup::A, Interface(2, 1, 2), 5, false, Keyboard(0, 1, ""));
    device.AwaitRestart(1000, removalsReported);
    const platform::Millis bound =
        removalsReported ? RestartVerification::kRemovalWaitMs : RestartVerification::kFallbackDepartureWaitMs;
    EXPECT_TRUE(device.AwaitingDeparture(1000 + bound - 1)) << removalsReported;
    EXPECT_FALSE(device.AwaitingDeparture(1000 + bound)) << removalsReported;
    device.Removed(Interface(1, 1, 1));
    EXPECT_FALSE(device.AwaitingDeparture(1001)) << "a removal at its port is its departure";
  }
  RestartVerification replugged;
  replugged.Begin(DeviceGroup::A, Interface(2, 1, 2), 5, true, Keyboard(0, 1, ""));
  replugged.AwaitRestart(0, true);
  EXPECT_FALSE(replugged.AwaitingDeparture(1));
}

// The run's stages: a group's notices move the run on only when its device is being upgraded, and
// an arrival completes it only after a noticed removal.
TEST(RestartStagesTest, AnArrivalCompletesTheRunOnlyAfterARemoval) {
  RestartVerification run;
  EXPECT_FALSE(run.Upgrading(DeviceGroup::A));
  run.Begin(DeviceGroup::A, Interface(2, 1, 2), 5, false, Keyboard(0, 1, ""));
  EXPECT_TRUE(run.Upgrading(DeviceGroup::A));
  EXPECT_FALSE(run.Upgrading(DeviceGroup::B));
  run.RemovalNoticed();
  EXPECT_EQ(run.StagesOf(DeviceGroup::A), 2);
  EXPECT_TRUE(run.RaisedVersionRead());

  RestartVerification early;
  early.Begin(DeviceGroup::A, Interface(2, 1, 2), 5, false, Keyboard(0, 1, ""));
  EXPECT_FALSE(early.RaisedVersionRead()) << "an arrival without a removal";
}

}  // namespace
