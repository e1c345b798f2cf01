// The verdict after an upgrade is about the device that got the image, also with a second device
// of the same kind plugged in.

#include "tests/workflow/ProgramTexts.h"
#include "tests/workflow/WorkflowRig.h"

namespace workflow_test {
namespace {

using platform::DeviceGroup;

constexpr std::uint8_t kQuery = 17;
constexpr std::uint8_t kUnlock = 19;
constexpr std::uint8_t kAcknowledgement = 20;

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

// Whoever plugs in what, and whenever: the verdict is about the keyboard that got the image, and
// nothing is sent to any other keyboard once the upgrade has begun.
class SecondKeyboardTest : public VerificationTest {
 protected:
  std::shared_ptr<platform::SimulatedDevice> PlugKeyboard(std::uint16_t productId, platform::FirmwareVersion firmware,
                                                          const platform::SimulatedFaults& faults = {}) {
    return Plug(DeviceGroup::A, productId, firmware, 5, faults);
  }

  // The user takes the offer, `meanwhile` plugs the second keyboard in, and the user leaves the
  // verdict; returns the status line of the verdict.
  void TakeTheOffer(const std::function<void()>& meanwhile, const char16_t* verdict) {
    RunProgram([&] {
      const Shot offer = NextScreenWithBody(kOfferBody);
      meanwhile();
      ClickAction(offer);
      ClickAction(NextScreenWithBody(verdict));
    });
  }

  static void ExpectNothingSentTo(const platform::SimulatedDevice& other) {
    for (const auto& r : other.Requests()) ADD_FAILURE() << "sent to the other keyboard: " << int(r.code);
  }
};

// A keyboard plugged in while the upgraded one erases after the header is not the upgraded one
// coming back: the upgraded keyboard returns with its old firmware, and that is the verdict.
TEST_F(SecondKeyboardTest, OnePluggedInAfterTheHeaderIsNeverTakenForTheUpgradedOne) {
  platform::SimulatedFaults oldFirmware;
  oldFirmware.comesBackWithOldVersion = true;
  const auto upgraded = PlugKeyboard(0x0076, {5, 0, 0}, oldFirmware);
  std::shared_ptr<platform::SimulatedDevice> other;
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    NextScreenWithMessage(kTransferMessage);
    Idle(1000);  // the header went out at once; the keyboard erases for two seconds
    other = PlugKeyboard(0x0074, {6, 0, 0});
    ClickAction(NextScreenWithBody(kFailureBody));
  });
  SCOPED_TRACE(Transcript());
  EXPECT_EQ(Shots().back().screen.status, VersionLine(u" 5.0.0"));
  EXPECT_EQ(upgraded->Reprogrammings(), 1);
  ASSERT_TRUE(other);
  ExpectNothingSentTo(*other);
}

// Another keyboard whose product id comes before or after the upgraded one's: the search looks at
// every product id until it lists the upgraded keyboard, on the path the device notices take
// (0x0076) and on the poll timer's alone.
struct OrderCase {
  const char* name;
  std::uint16_t upgraded;
  std::uint16_t other;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class KeyboardOrderTest : public SecondKeyboardTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(KeyboardOrderTest, TheUpgradedKeyboardIsFoundPastTheOther) {
  const OrderCase& c = GetParam();
  const auto upgraded = PlugKeyboard(c.upgraded, {5, 0, 0});
  std::shared_ptr<platform::SimulatedDevice> other;
  // Plugged in once the offer is up, so that detection offers the upgraded keyboard.
  TakeTheOffer([&] { other = PlugKeyboard(c.other, {4, 0, 0}); }, kSuccessBody);
  SCOPED_TRACE(Transcript());
  EXPECT_EQ(Shots().back().screen.status, VersionLine(u" 6.0.0"));
  EXPECT_EQ(upgraded->Version(), (platform::FirmwareVersion{6, 0, 0}));
  ExpectNothingSentTo(*other);
}

INSTANTIATE_TEST_SUITE_P(EarlierAndLater, KeyboardOrderTest,
                         ::testing::Values(OrderCase{"NotifiedWithAnEarlierOne", 0x0076, 0x0074},
                                           OrderCase{"NotifiedWithALaterOne", 0x0076, 0x0077},
                                           OrderCase{"PolledWithAnEarlierOne", 0x0077, 0x0074},
                                           OrderCase{"PolledWithALaterOne", 0x0074, 0x00B2}),
                         [](const ::testing::TestParamInfo<OrderCase>& param) {
                           return std::string(param.param.name);
                         });

// Old firmware asks to be unplugged; users do not remember which port they used. The keyboard
// plugged back in elsewhere is taken for the upgraded one, the second keyboard that stayed
// plugged in all along is not.
TEST_F(SecondKeyboardTest, OneReconnectedAtAnotherPortOnTheManualPathIsTaken) {
  platform::SimulatedFaults lastBlockUnanswered;
  lastBlockUnanswered.readFailure = platform::SimulatedIoFailure{EIO, platform::kForever, 9, 574};
  const auto upgraded = PlugKeyboard(0x0074, {1, 3, 7}, lastBlockUnanswered);
  std::shared_ptr<platform::SimulatedDevice> other;
  std::shared_ptr<platform::SimulatedDevice> reconnected;
  RunProgram([&] {
    const Shot offer = NextScreenWithBody(kOfferBody);
    other = PlugKeyboard(0x0074, {1, 3, 7});
    ClickAction(offer);
    NextScreenWithMessage(kUnplug);
    Idle(5000);
    hid.Unplug(upgraded);
    NextScreenWithMessage(kConnect);
    Idle(3000);
    platform::SimulatedDeviceConfig reprogrammed;
    reprogrammed.productId = 0x0074;
    reprogrammed.firmware = {6, 0, 0};
    reconnected = hid.Plug(reprogrammed);  // a port of its own
    ClickAction(NextScreenWithBody(kSuccessBody));
  });
  SCOPED_TRACE(Transcript());
  EXPECT_NE(hid.PortOf(reconnected), hid.PortOf(upgraded));
  EXPECT_EQ(Shots().back().screen.status, VersionLine(u" 6.0.0"));
  EXPECT_TRUE(reconnected->Unlocked());
  ExpectNothingSentTo(*other);
}

// Old firmware asks to be unplugged, but this keyboard restarts by itself and is back at its own
// port when another keyboard, of an earlier product id, is plugged in: the verdict is about the
// upgraded one, and the newcomer, which a search by product id comes to first, is sent nothing.
TEST_F(SecondKeyboardTest, OneBackAtItsOwnPortOnTheManualPathIsTakenBeforeANewcomer) {
  platform::SimulatedDeviceConfig config;
  config.productId = 0x00B2;
  config.modelCode = 5;
  config.firmware = {1, 4, 86};
  config.restartMs = 5000;
  const auto upgraded = hid.Plug(config);
  std::shared_ptr<platform::SimulatedDevice> newcomer;
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    NextScreenWithMessage(kConnect);
    while (!upgraded->Present() && clock.Now() < kPatience) Idle(10);
    newcomer = PlugKeyboard(0x0075, {1, 4, 86});
    ClickAction(NextScreenWithBody(kSuccessBody));
  });
  SCOPED_TRACE(Transcript());
  EXPECT_EQ(Shots().back().screen.status, VersionLine(u" 6.0.0"));
  ExpectNothingSentTo(*newcomer);
}

// Old firmware asks to be reconnected, and before the upgraded keyboard is back another one is
// plugged in at another port, already on the package's version. It could only be taken for the
// upgraded one by elimination, and it reports another model: the verdict waits for the upgraded
// keyboard, and the newcomer is only asked who it is.
TEST_F(SecondKeyboardTest, ANewcomerOfAnotherModelOnTheManualPathIsNotTakenForIt) {
  platform::SimulatedDeviceConfig config;
  config.productId = 0x00B4;
  config.modelCode = 12;
  config.firmware = {1, 4, 117};
  config.restartMs = 60000;
  const auto upgraded = hid.Plug(config);
  std::shared_ptr<platform::SimulatedDevice> newcomer;
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    NextScreenWithMessage(kConnect);
    while (upgraded->Present() && clock.Now() < kPatience) Idle(10);
    newcomer = Plug(DeviceGroup::A, 0x00B2, {6, 0, 0}, 6);
    ClickAction(NextScreenWithBody(kSuccessBody));
  });
  SCOPED_TRACE(Transcript());
  EXPECT_EQ(Shots().back().screen.status, VersionLine(u" 6.0.0"));
  EXPECT_TRUE(upgraded->Present());
  EXPECT_TRUE(upgraded->Unlocked()) << "the verdict read the upgraded keyboard";
  for (const auto& r : newcomer->Requests()) {
    EXPECT_TRUE(r.code == kUnlock || r.code == kQuery || r.code == kAcknowledgement)
        << "sent to the newcomer: " << int(r.code);
  }
}

// Two keyboards of one product, one with a serial number, trade ports while the upgraded one
// restarts: the serial number, not the port, says which one got the image.
TEST_F(SecondKeyboardTest, TheVerdictFollowsTheSerialNumberToAnotherPort) {
  platform::SimulatedDeviceConfig config;
  config.productId = 0x0074;
  config.firmware = {5, 0, 0};
  config.serial = "KB-0042";
  config.restartMs = 5000;
  const auto upgraded = hid.Plug(config);
  const auto other = PlugKeyboard(0x0074, {5, 0, 0});
  RunProgram([&] {
    ClickAction(NextScreenWithBody(kOfferBody));
    NextScreenWithMessage(kReprogramming);
    while (upgraded->Present() && clock.Now() < kPatience) Idle(10);
    const int upgradedPort = hid.PortOf(upgraded);
    const int otherPort = hid.PortOf(other);
    hid.Unplug(other);
    hid.MoveToPort(other, upgradedPort);
    hid.MoveToPort(upgraded, otherPort);
    hid.Plug(other);
    ClickAction(NextScreenWithBody(kSuccessBody));
  });
  SCOPED_TRACE(Transcript());
  EXPECT_EQ(Shots().back().screen.status, VersionLine(u" 6.0.0"));
  EXPECT_EQ(upgraded->Version(), (platform::FirmwareVersion{6, 0, 0}));
  EXPECT_TRUE(upgraded->Unlocked());
  ExpectNothingSentTo(*other);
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
