// Whole upgrades on the virtual clock with the real login-manager lock: held from the transfer
// until the verdict is on screen, and an upgrade that goes on without it where there is none.

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>

#include "platform/logind/LogindSleepInhibitor.h"
#include "tests/support/MockLoginManager.h"
#include "tests/workflow/ProgramTexts.h"
#include "tests/workflow/WorkflowRig.h"

namespace workflow_test {
namespace {

using testsupport::ListedInhibitor;
using testsupport::MockLoginManager;

enum class Bus { WithLoginManager, WithoutLoginManager, Unreachable };

struct SleepLockCase {
  const char* name;
  Bus bus;
  bool failsHalfWay;  // the device stops taking blocks at block 100
};

void PrintTo(const SleepLockCase& c, std::ostream* out) { *out << c.name; }

constexpr char kWarning[] = "rirud-uvariza: sleep could not be inhibited during the upgrade (";

class SleepLockTest : public WorkflowTest, public ::testing::WithParamInterface<SleepLockCase> {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    sleepInhibitor = &inhibitor;
    switch (GetParam().bus) {
      case Bus::WithLoginManager:
        ASSERT_EQ(mock.Start(MockLoginManager::With::LoginManager), "") << "run scripts/install-deps.sh";
        break;
      case Bus::WithoutLoginManager:
        ASSERT_EQ(mock.Start(MockLoginManager::With::BusOnly), "") << "run scripts/install-deps.sh";
        break;
      case Bus::Unreachable:
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/rirud-uvariza/system_bus_socket", 1);
        break;
    }
  }
  void TearDown() override {
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    WorkflowTest::TearDown();
  }

  // What the login manager lists now; nothing to ask where it does not run.
  std::vector<ListedInhibitor> Inhibitors() {
    return GetParam().bus == Bus::WithLoginManager ? mock.ListInhibitors() : std::vector<ListedInhibitor>{};
  }

  platform::LogindSleepInhibitor inhibitor;
  MockLoginManager mock;
};

bool IsUpgradeLock(const ListedInhibitor& lock, const std::string& device) {
  return lock.what.find("sleep") != std::string::npos && lock.what.find("shutdown") != std::string::npos &&
         lock.mode == "block" && lock.who == "rirud-uvariza" &&
         lock.why.find("firmware upgrade") != std::string::npos && lock.why.find(device) != std::string::npos;
}

TEST_P(SleepLockTest, HeldFromTransferToVerdictAndUpgradeGoesOnWithoutIt) {
  const SleepLockCase& c = GetParam();
  platform::SimulatedFaults faults;
  if (c.failsHalfWay) faults.writeFailure = platform::SimulatedIoFailure{EIO, platform::kForever, 9, 100};
  const auto device = Plug(platform::DeviceGroup::A, 0x0076, {5, 0, 0}, 5, faults);
  const bool locks = c.bus == Bus::WithLoginManager;

  std::vector<ListedInhibitor> beforeUpgrade, duringTransfer, duringReprogramming, afterVerdict;
  testing::internal::CaptureStderr();
  RunProgram([&] {
    const Shot offer = NextScreenWithBody(kOfferBody);
    beforeUpgrade = Inhibitors();
    ClickAction(offer);
    // Clock time stands still while this thread asks the bus: the transfer is half-way.
    NextScreen([](const Shot& s) { return s.screen.message == T(kTransferMessage) && s.highestProgress >= 50; },
               "the transfer half-way");
    duringTransfer = Inhibitors();
    if (!c.failsHalfWay) {
      NextScreenWithMessage(kReprogramming);
      duringReprogramming = Inhibitors();
    }
    const Shot result = NextScreenWithBody(c.failsHalfWay ? kFailureBody : kSuccessBody);
    afterVerdict = Inhibitors();
    ClickAction(result);
  });
  const std::string errors = testing::internal::GetCapturedStderr();
  SCOPED_TRACE(Transcript());

  EXPECT_TRUE(beforeUpgrade.empty());
  ASSERT_EQ(duringTransfer.size(), locks ? 1u : 0u);
  if (locks) {
    EXPECT_TRUE(IsUpgradeLock(duringTransfer[0], "keyboard 2d9b:0076 at ")) << duringTransfer[0].why;
  }
  if (!c.failsHalfWay) {
    EXPECT_EQ(duringReprogramming.size(), locks ? 1u : 0u);
  }
  EXPECT_TRUE(afterVerdict.empty());

  // One warning line where there was no lock, none where there was.
  const std::size_t warning = errors.find(kWarning);
  EXPECT_EQ(warning != std::string::npos, !locks) << errors;
  if (warning != std::string::npos) {
    EXPECT_EQ(errors.find(kWarning, warning + 1), std::string::npos) << errors;
  }

  EXPECT_EQ(device->Reprogrammings(), c.failsHalfWay ? 0 : 1);
  EXPECT_EQ(device->BlocksReceived(), c.failsHalfWay ? 100u : 432u);
}

INSTANTIATE_TEST_SUITE_P(
    Buses, SleepLockTest,
    ::testing::Values(SleepLockCase{"LoginManager", Bus::WithLoginManager, false},
                      SleepLockCase{"LoginManagerTransferFailsHalfWay", Bus::WithLoginManager, true},
                      SleepLockCase{"NoLoginManagerOnTheBus", Bus::WithoutLoginManager, false},
                      SleepLockCase{"NoBus", Bus::Unreachable, false},
                      SleepLockCase{"NoBusTransferFailsHalfWay", Bus::Unreachable, true}),
    [](const ::testing::TestParamInfo<SleepLockCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace workflow_test
