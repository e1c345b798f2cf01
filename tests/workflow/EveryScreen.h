#pragma once

#include <cerrno>

#include "tests/support/NoPermissionHidSystem.h"
#include "tests/workflow/ProgramTexts.h"
#include "tests/workflow/WorkflowRig.h"

namespace workflow_test {

// The workflow rig with one journey through every screen the program has, for the tests that
// check something of each screen in each language.
class EveryScreenTest : public WorkflowTest {
 protected:
  // Runs the program once for each screen: not found, a device the user may not open, up to date,
  // the offer, the transfer with both its warnings, each restart message, the initialisation,
  // both results, the requests to unplug and to connect old firmware, and the waiting dialog.
  void ShowEveryScreen() {
    using platform::DeviceGroup;
    RunProgram([&] { ClickAction(NextScreenWithBody(kNotFoundBody)); });
    auto device = Plug(DeviceGroup::A, 0x0076, {6, 0, 0}, 5);
    {
      testsupport::NoPermissionHidSystem noPermission(hid);
      programDevices = &noPermission;
      RunProgram([&] { ClickAction(NextScreen([](const Shot&) { return true; }, "the not-found screen")); });
      programDevices = nullptr;
    }
    RunProgram([&] { ClickAction(NextScreenWithBody(kUpToDateBody)); });
    hid.Unplug(device);

    Upgrade(DeviceGroup::A, 0x0076, 5, kKeyboardRestart);
    Upgrade(DeviceGroup::B, 0x0078, 7, kMouseRestart);
    platform::SimulatedFaults failing;
    failing.writeFailure = platform::SimulatedIoFailure{EIO, platform::kForever, 9, 10};
    device = Plug(DeviceGroup::A, 0x0076, {5, 0, 0}, 5, failing);
    RunProgram([&] {
      ClickAction(NextScreenWithBody(kOfferBody));
      ClickAction(NextScreenWithBody(kFailureBody));
    });
    hid.Unplug(device);

    // Old firmware: the requests to unplug and to connect the device again.
    platform::SimulatedFaults lastAcknowledgementLost;
    lastAcknowledgementLost.readFailure = platform::SimulatedIoFailure{EIO, platform::kForever, 9, 574};
    device = Plug(DeviceGroup::A, 0x0074, {1, 3, 7}, 5, lastAcknowledgementLost);
    RunProgram([&] {
      ClickAction(NextScreenWithBody(kOfferBody));
      NextScreenWithMessage(kUnplug);
      hid.Unplug(device);
      NextScreenWithMessage(kConnect);
      platform::SimulatedDeviceConfig reprogrammed;
      reprogrammed.group = DeviceGroup::A;
      reprogrammed.productId = 0x0074;
      reprogrammed.firmware = {6, 0, 0};
      device = hid.Plug(reprogrammed);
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
  }

 private:
  // An upgrade that succeeds, with the restart message of its device group.
  void Upgrade(platform::DeviceGroup group, std::uint16_t productId, std::uint8_t model, const char16_t* restart) {
    const auto device = Plug(group, productId, {5, 0, 0}, model);
    RunProgram([&] {
      ClickAction(NextScreenWithBody(kOfferBody));
      NextScreenWithMessage(kReprogramming);
      NextScreenWithMessage(restart);
      if (group == platform::DeviceGroup::B) {
        // A mouse that is back but silent brings the initialisation message.
        platform::SimulatedFaults silent;
        silent.noResponse = true;
        device->SetFaults(silent);
        NextScreenWithMessage(kInitialize);
        device->SetFaults({});
      }
      ClickAction(NextScreenWithBody(kSuccessBody));
    });
    hid.Unplug(device);
  }
};

}  // namespace workflow_test
