// A run whose firmware has been sent, asked to stop: by a signal during the transfer, during the
// wait for the restarted device or on the verdict, or by --restart-timeout. It ends as its user
// would end it, and still writes its result line and history entry, with its outcome's status.

#include <csignal>
#include <string>
#include <vector>

#include "platform/TransferWindow.h"
#include "tests/app/ProgramRunRig.h"

namespace program_run_test {
namespace {

using testsupport::Contains;
using testsupport::Lines;

constexpr platform::Millis kNeverAnswered = 10 * 60 * 1000;  // the script's last answer, if it is reached

enum class When { Transfer, Wait, Verdict };

struct StopCase {
  const char* name;
  int signal;
  When when;
  int status;
  const char* result;
  platform::Millis endsWithin;  // after the signal
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class RunStopTest : public ProgramRunTest, public testing::WithParamInterface<StopCase> {};

TEST_P(RunStopTest, EndsWithItsOutcomeHavingWrittenResultAndHistory) {
  const StopCase& c = GetParam();
  platform::SimulatedFaults faults;
  faults.neverComesBack = c.when == When::Wait;
  PlugKeyboard(faults);
  // Within the transfer's pause after its header; well into the wait; long after the verdict,
  // which comes 20 s after the keyboard's return.
  const platform::Millis signalAt = c.when == When::Transfer ? 1000 : c.when == When::Wait ? 15000 : 60000;
  platform::Millis signalled = 0;
  // Should the stop not work, the script's last answer ends a verdict, and this a wait.
  ProgramOptions options;
  options.restartTimeoutSeconds = kNeverAnswered / 1000;
  const int status = Run({{.after = 0, .line = "upgrade now", .beforeLine = {}},
                          {.after = signalAt,
                           .line = std::nullopt,
                           .beforeLine =
                               [&] {
                                 signalled = clock.Now();
                                 platform::TransferWindow::Deliver(c.signal);
                               }},
                          {.after = kNeverAnswered, .line = "exit", .beforeLine = {}}},
                         options);

  EXPECT_EQ(status, c.status) << err.str();
  EXPECT_LT(clock.Now() - signalled, c.endsWithin) << "the verdict waited for its answer";
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with(std::string("{\"result\":\"") + c.result +
                                       "\",\"exit\":" + std::to_string(c.status) + ","))
      << lines.back();
  const std::vector<std::string> history = HistoryLines();
  ASSERT_EQ(history.size(), 1u) << err.str();
  EXPECT_TRUE(Contains(history[0], std::string("\"result\":\"") + c.result + "\"")) << history[0];
  const std::string name = c.signal == SIGINT ? "SIGINT" : c.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
  if (c.when == When::Transfer) {
    EXPECT_TRUE(Contains(err.str(), name + " held back: the firmware transfer cannot be interrupted")) << err.str();
  }
  if (c.when == When::Wait) {
    EXPECT_TRUE(Contains(history[0], "ended by " + name + " before the device was back")) << history[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    EverySignalAtEveryStage, RunStopTest,
    testing::Values(StopCase{"InterruptDuringTheTransfer", SIGINT, When::Transfer, 0, "upgraded", 60000},
                    StopCase{"TerminateDuringTheTransfer", SIGTERM, When::Transfer, 0, "upgraded", 60000},
                    StopCase{"HangUpDuringTheTransfer", SIGHUP, When::Transfer, 0, "upgraded", 60000},
                    StopCase{"InterruptDuringTheWait", SIGINT, When::Wait, 8, "unverified", 1000},
                    StopCase{"TerminateDuringTheWait", SIGTERM, When::Wait, 8, "unverified", 1000},
                    StopCase{"HangUpDuringTheWait", SIGHUP, When::Wait, 8, "unverified", 1000},
                    StopCase{"TerminateOnTheVerdict", SIGTERM, When::Verdict, 0, "upgraded", 1000}),
    [](const testing::TestParamInfo<StopCase>& row) { return std::string(row.param.name); });

TEST_F(ProgramRunTest, RestartTimeoutEndsTheWaitAsUnverified) {
  platform::SimulatedFaults neverBack;
  neverBack.neverComesBack = true;
  PlugKeyboard(neverBack);
  ProgramOptions options;
  options.restartTimeoutSeconds = 5;
  const int status = Run({{.after = 0, .line = "upgrade now", .beforeLine = {}},
                          {.after = kNeverAnswered, .line = "close", .beforeLine = {}}},
                         options);

  EXPECT_EQ(status, 8) << err.str();
  // The transfer takes some 4 s; the wait 5 s more.
  EXPECT_GE(clock.Now(), 5000);
  EXPECT_LT(clock.Now(), 30000);
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("{\"result\":\"unverified\",\"exit\":8,")) << lines.back();
  EXPECT_TRUE(Contains(lines.back(), "\"new_version\":null")) << lines.back();
  const std::vector<std::string> history = HistoryLines();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(Contains(history[0], "the --restart-timeout of 5 s")) << history[0];
}

}  // namespace
}  // namespace program_run_test
