// The verdict after an upgrade is about the device that got the image, also with a second device
// of the same kind plugged in.

#include "tests/workflow/ProgramTexts.h"
#include "tests/workflow/WorkflowRig.h"

namespace workflow_test {
namespace {

using platform::DeviceGroup;

constexpr std::uint8_t kQuery = 17;

std::size_t CountRequests(const platform::SimulatedDevice& device, std::uint8_t code) {
  std::size_t count = 0;
  for (const auto& request : device.Requests()) count += request.code == code ? 1 : 0;
  return count;
}

class VerificationTest : public WorkflowTest {
 protected:
  // The user takes the offer and closes the success screen; returns how long the verdict took
  // after the transfer was over.
  platform::Millis UpgradeAndTimeTheVerdict() {
    platform::Millis reprogrammedAt = 0;
    RunProgram([&] {
      ClickAction(NextScreenWithBody(kOfferBody));
      reprogrammedAt = NextScreenWithMessage(kReprogramming).time;
      ClickAction(NextScreenWithBody(kSuccessBody));
    });
    return Shots().back().time - reprogrammedAt;
  }
};

class TwoKeyboardsTest : public VerificationTest {
 protected:
  // The keyboard listed first is the one detection offers to upgrade; the second one is current
  // already, so a verification that read it would see a raised version.
  void PlugBoth(platform::Millis restartMs, bool neverComesBack) {
    platform::SimulatedDeviceConfig config;
    config.group = DeviceGroup::A;
    config.productId = 0x0074;
    config.firmware = {5, 0, 0};
    config.modelCode = 5;
    config.restartMs = restartMs;
    config.faults.neverComesBack = neverComesBack;
    upgraded = hid.Plug(config);
    config.firmware = {6, 0, 0};
    config.faults = {};
    other = hid.Plug(config);
  }

  std::shared_ptr<platform::SimulatedDevice> upgraded;
  std::shared_ptr<platform::SimulatedDevice> other;
};

TEST_F(TwoKeyboardsTest, TheVerdictWaitsForTheUpgradedKeyboardThatReturnsLate) {
  PlugBoth(/*restartMs=*/30000, /*neverComesBack=*/false);
  const platform::Millis verdictAfter = UpgradeAndTimeTheVerdict();
  SCOPED_TRACE(Transcript());
  EXPECT_EQ(upgraded->Reprogrammings(), 1);
  EXPECT_EQ(upgraded->Version(), (platform::FirmwareVersion{6, 0, 0}));
  EXPECT_TRUE(upgraded->Unlocked()) << "the verification read the upgraded keyboard";
  EXPECT_EQ(CountRequests(*other, kQuery), 0u) << "the other keyboard was never asked";
  EXPECT_GE(verdictAfter, 30000);
}

TEST_F(TwoKeyboardsTest, NoSuccessWhileOnlyTheOtherKeyboardIsPresent) {
  PlugBoth(/*restartMs=*/300, /*neverComesBack=*/true);
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    const Shot waiting = NextScreenWithMessage(kReprogramming);
    Idle(10 * 60 * 1000);
    const Shot last = Shots().back();
    if (!last.screen.buttons.empty()) {
      ClickAction(last);  // a verdict came after all (the test fails below)
    } else {
      display.RequestClose(waiting.window);
    }
  });
  SCOPED_TRACE(Transcript());
  for (const Shot& shot : Shots()) EXPECT_NE(shot.screen.body, T(kSuccessBody));
  EXPECT_FALSE(upgraded->Present());
  for (const auto& r : other->Requests())
    ADD_FAILURE() << "sent to the keyboard that was not upgraded: " << int(r.code);
}

// A mouse back before the end of the transfer is noticed: its removal switches notices off, so
// its arrival, held back with it, must not start the one-shot 7 s verdict; the poll timer finds it.
TEST_F(VerificationTest, AMouseThatRestartsQuicklyIsVerifiedByThePollTimer) {
  platform::SimulatedDeviceConfig config;
  config.group = platform::DeviceGroup::B;
  config.productId = 0x0078;
  config.firmware = {5, 0, 0};
  config.modelCode = 7;
  config.restartMs = 50;
  const auto mouse = hid.Plug(config);
  EXPECT_LT(UpgradeAndTimeTheVerdict(), CUpgradeDlg::kGroupBSettleMs) << Transcript();
  EXPECT_EQ(mouse->Reprogrammings(), 1);
}

}  // namespace
}  // namespace workflow_test
