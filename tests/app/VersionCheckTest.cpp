// --check against a device that fails a step of detection: the text names the step.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/tasks/VersionCheck.h"
#include "platform/Clock.h"
#include "platform/sim/SimulatedHidSystem.h"
#include "tests/support/ProgramState.h"

namespace {

constexpr std::uint8_t kQuery = 17;

struct CheckCase {
  const char* name;
  platform::SimulatedFaults faults;
  const char* says;
  bool queried;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

platform::SimulatedFaults UnlockRefused() {
  platform::SimulatedFaults f;
  f.badAcknowledgements = platform::kForever;
  f.badAcknowledgementKind = platform::SimulatedBadAck::NonZeroStatus;
  f.badAcknowledgementCommand = 19;
  return f;
}

platform::SimulatedFaults QueryUnanswered() {
  platform::SimulatedFaults f;
  f.noResponse = true;
  return f;
}

class VersionCheckTest : public testing::TestWithParam<CheckCase> {
 protected:
  void SetUp() override { ResetProgramState(); }
  void TearDown() override { hid.Shutdown(); }

  platform::VirtualClock clock;
  platform::SimulatedHidSystem hid{clock};
};

TEST_P(VersionCheckTest, ADeviceThatFailsAStepOfDetectionIsNamedWithThatStep) {
  const CheckCase& c = GetParam();
  platform::SimulatedDeviceConfig config;
  config.faults = c.faults;
  const auto device = hid.Plug(config);
  std::ostringstream out;

  EXPECT_EQ(RunVersionCheck(hid, clock, /*json=*/false, out), 1);
  EXPECT_NE(out.str().find(c.says), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("; nothing more was sent to it"), std::string::npos) << out.str();
  bool queried = false;
  for (const auto& request : device->Requests()) queried = queried || request.code == kQuery;
  EXPECT_EQ(queried, c.queried);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VersionCheckTest,
    testing::Values(CheckCase{"UnlockRefused", UnlockRefused(),
                              "the device did not accept the unlock (unlock to /dev/hidraw2", false},
                    CheckCase{"QueryUnanswered", QueryUnanswered(),
                              "the device did not answer the version query (query version to /dev/hidraw2", true}),
    [](const testing::TestParamInfo<CheckCase>& row) { return std::string(row.param.name); });

}  // namespace
