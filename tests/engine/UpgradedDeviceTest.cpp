// Which device may be the upgraded keyboard after the user was asked to unplug and reconnect it,
// when neither has a serial number: whatever was seen at a port while the upgraded keyboard was
// still there is another device, until it is seen to go. The notices come late, twice, or not at
// all, so any interface of a device is enough of a sign.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/UpgradedDevice.h"

namespace {

// An interface of a keyboard as the simulated system names it: "/dev/hidrawN (usb-sim-1.<port>:1.<mi> ...)".
std::string Interface(int node, int port, int mi, const char* productId = "0074") {
  return "/dev/hidraw" + std::to_string(node) + " (usb-sim-1." + std::to_string(port) + ":1." + std::to_string(mi) +
         " vid_2d9b&pid_" + productId + "&mi_0" + std::to_string(mi) + ")";
}

platform::HidInterfaceInfo Info(const std::string& path) {
  platform::HidInterfaceInfo info;
  info.path = path;
  return info;
}

std::vector<platform::HidInterfaceInfo> Listing(const std::vector<std::string>& paths) {
  std::vector<platform::HidInterfaceInfo> list;
  for (const std::string& path : paths) list.push_back(Info(path));
  return list;
}

// The upgraded keyboard is on port 1 (nodes 0 to 2); what happens after the transfer began.
struct ReplugCase {
  const char* name;
  std::vector<std::string> presentAtStart;  // besides the upgraded keyboard
  std::function<void(UpgradedDevice&)> afterwards;
  std::string candidate;  // the protocol interface the reconnection looks at
  bool mayBe;
};

const std::string kUpgraded = Interface(2, 1, 2);

const ReplugCase kReplugCases[] = {
    {"ALoneNewcomerIsTaken", {}, [](UpgradedDevice& d) { d.Removed(kUpgraded); }, Interface(5, 2, 2), true},
    {"OneListedBesideItIsNot",
     {Interface(3, 2, 0), Interface(4, 2, 1), Interface(5, 2, 2)},
     [](UpgradedDevice& d) { d.Removed(kUpgraded); },
     Interface(5, 2, 2),
     false},
    // Its protocol interface's arrival was dropped, or came only after the upgraded one left.
    {"OneWhoseOtherInterfaceArrivedBesideItIsNot",
     {},
     [](UpgradedDevice& d) {
       d.Arrived(Interface(3, 2, 0));
       d.Removed(kUpgraded);
       d.Arrived(Interface(5, 2, 2));
     },
     Interface(5, 2, 2),
     false},
    {"APortFreedByARemovalNoticeTakesItAgain",
     {},
     [](UpgradedDevice& d) {
       d.Arrived(Interface(3, 2, 0));
       d.Removed(kUpgraded);
       d.Removed(Interface(3, 2, 0));
     },
     Interface(8, 2, 2),
     true},
    {"APortFreedInTheListingTakesItAgain",
     {Interface(3, 2, 0)},
     [](UpgradedDevice& d) {
       d.Removed(kUpgraded);
       d.Listed(Listing({Interface(9, 3, 2)}));
     },
     Interface(9, 2, 2),
     true},
    {"AnotherDeviceStillListedKeepsItsPort",
     {Interface(3, 2, 0)},
     [](UpgradedDevice& d) {
       d.Removed(kUpgraded);
       d.Listed(Listing({Interface(3, 2, 0), Interface(5, 2, 2)}));
     },
     Interface(5, 2, 2),
     false},
    {"OneThatReportedAnotherModelIsNotTakenAgain",
     {},
     [](UpgradedDevice& d) {
       d.Removed(kUpgraded);
       d.RuleOut(Interface(5, 2, 2));
     },
     Interface(5, 2, 2),
     false},
    {"AMouseIsNeverAKeyboard", {}, [](UpgradedDevice& d) { d.Removed(kUpgraded); }, Interface(5, 2, 2, "0078"), false},
};

class ReplugTest : public ::testing::TestWithParam<ReplugCase> {};

TEST_P(ReplugTest, OnlyADeviceNotSeenBesideTheUpgradedOneMayBeIt) {
  const ReplugCase& c = GetParam();
  std::vector<std::string> present = {Interface(0, 1, 0), Interface(1, 1, 1), kUpgraded};
  present.insert(present.end(), c.presentAtStart.begin(), c.presentAtStart.end());
  UpgradedDevice device;
  device.Take(DeviceGroup::A, kUpgraded, Listing(present));
  c.afterwards(device);

  EXPECT_TRUE(device.Left());
  EXPECT_EQ(device.MayBe(Info(c.candidate), /*replugged=*/true), c.mayBe);
  // By its port alone the upgraded keyboard is only ever itself.
  EXPECT_FALSE(device.IsItself(Info(c.candidate)));
  EXPECT_TRUE(device.IsItself(Info(Interface(12, 1, 2))));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplugTest, ::testing::ValuesIn(kReplugCases),
                         [](const ::testing::TestParamInfo<ReplugCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
