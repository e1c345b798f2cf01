// Every screen of the workflow names itself for scripts, and the name is the same in every
// language: whole runs on the virtual clock, once with the English table and once with the
// Chinese one.

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "tests/support/NoPermissionHidSystem.h"
#include "tests/workflow/ProgramTexts.h"
#include "tests/workflow/WorkflowRig.h"

namespace workflow_test {
namespace {

using platform::DeviceGroup;

class ScreenNameTest : public WorkflowTest {
 protected:
  // Runs the program once for each screen there is, and returns the screens' names in the order
  // they were shown (a name repeated on consecutive screens once).
  std::vector<std::string> NamesOfEveryScreen() {
    const std::size_t first = Shots().size();
    // Not found; a device the user may not open; up to date.
    RunProgram([&] { ClickAction(NextScreenWithBody(kNotFoundBody)); });
    auto device = Plug(DeviceGroup::A, 0x0074, {6, 0, 0}, 5);
    testsupport::NoPermissionHidSystem noPermission(hid);
    programDevices = &noPermission;
    RunProgram([&] { ClickAction(NextScreen([](const Shot&) { return true; }, "the not-found screen")); });
    programDevices = nullptr;
    RunProgram([&] { ClickAction(NextScreenWithBody(kUpToDateBody)); });
    hid.Unplug(device);

    // An upgrade found by polling, one announced by the device's notices, one that fails.
    device = Plug(DeviceGroup::A, 0x0074, {5, 0, 0}, 5);
    RunProgram([&] {
      ClickAction(NextScreenWithBody(kOfferBody));
      NextScreenWithMessage(kReprogramming);
      ClickAction(NextScreenWithBody(kSuccessBody));
    });
    hid.Unplug(device);
    device = Plug(DeviceGroup::A, 0x0076, {5, 0, 0}, 5);
    RunProgram([&] {
      ClickAction(NextScreenWithBody(kOfferBody));
      NextScreenWithMessage(kKeyboardRestart);
      ClickAction(NextScreenWithBody(kSuccessBody));
    });
    hid.Unplug(device);
    platform::SimulatedFaults failing;
    failing.writeFailure = platform::SimulatedIoFailure{EIO, platform::kForever, 9, 10};
    device = Plug(DeviceGroup::A, 0x0076, {5, 0, 0}, 5, failing);
    RunProgram([&] {
      ClickAction(NextScreenWithBody(kOfferBody));
      ClickAction(NextScreenWithBody(kFailureBody));
    });
    hid.Unplug(device);

    // Old firmware that must be unplugged and connected again.
    platform::SimulatedFaults lastAnswerLost;
    lastAnswerLost.readFailure = platform::SimulatedIoFailure{EIO, platform::kForever, 9, 574};
    device = Plug(DeviceGroup::A, 0x0074, {1, 3, 7}, 5, lastAnswerLost);
    RunProgram([&] {
      ClickAction(NextScreenWithBody(kOfferBody));
      NextScreenWithMessage(kUnplug);
      hid.Unplug(device);
      NextScreenWithMessage(kConnect);
      device = Plug(DeviceGroup::A, 0x0074, {6, 0, 0}, 5);
      ClickAction(NextScreenWithBody(kSuccessBody));
    });
    hid.Unplug(device);

    // A mouse that comes back silent for a while.
    device = Plug(DeviceGroup::B, 0x0078, {5, 0, 0}, 7);
    RunProgram([&] {
      ClickAction(NextScreenWithBody(kOfferBody));
      NextScreenWithMessage(kMouseRestart);
      platform::SimulatedFaults silent;
      silent.noResponse = true;
      device->SetFaults(silent);
      NextScreenWithMessage(kInitialize);
      device->SetFaults({});
      ClickAction(NextScreenWithBody(kSuccessBody));
    });
    hid.Unplug(device);

    // A first query that fails: the waiting dialog.
    platform::SimulatedFaults firstQueryFails;
    firstQueryFails.badAcknowledgements = 100 * 20;
    firstQueryFails.badAcknowledgementCommand = CmdQueryInfo;
    device = Plug(DeviceGroup::A, 0x0076, {6, 0, 0}, 5, firstQueryFails);
    RunProgram([&] { ClickAction(NextScreenWithBody(kUpToDateBody)); },
               [](CRirudUvarizaDlg& program) {
                 for (const auto& waiting : program.WaitingDialogs()) waiting->WaitForThreads();
               });
    hid.Unplug(device);

    std::vector<std::string> names;
    const std::vector<Shot> shots = Shots();
    for (std::size_t i = first; i < shots.size(); ++i) {
      const std::string& name = shots[i].screen.name;
      EXPECT_FALSE(name.empty()) << "a screen without a name: " << Utf8(shots[i].screen.body);
      if (names.empty() || names.back() != name) names.push_back(name);
    }
    return names;
  }
};

TEST_F(ScreenNameTest, EveryScreenHasItsNameAndItIsTheSameInBothLanguages) {
  const std::vector<std::string> english = NamesOfEveryScreen();
  SelectTable(4008);
  const std::vector<std::string> chinese = NamesOfEveryScreen();
  EXPECT_EQ(chinese, english) << Transcript();

  const std::set<std::string> seen(english.begin(), english.end());
  const std::set<std::string> documented = {"not-found",     "no-access", "up-to-date", "offer",   "transfer",
                                            "reprogramming", "unplug",    "restarting", "connect", "initialising",
                                            "succeeded",     "failed",    "waiting"};
  EXPECT_EQ(seen, documented) << Transcript();
}

}  // namespace
}  // namespace workflow_test
