// A run whose firmware has been sent, asked to stop: by a signal during the transfer, during the
// wait for the restarted device or on the verdict, or by --restart-timeout. It ends as its user
// would end it, and still writes its result line and history entry, with its outcome's status.

#include <csignal>
#include <string>
#include <vector>

#include "app/frontend/StopRequests.h"
#include "platform/process/SignalNames.h"
#include "platform/process/TransferWindow.h"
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
  bool neverBack;  // the keyboard never comes back from its restart
  int status;
  const char* result;
  platform::Millis endsWithin;  // after the signal
  const char* reason;           // in the history entry; null: none to check
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class RunStopTest : public ProgramRunTest, public testing::WithParamInterface<StopCase> {};

TEST_P(RunStopTest, EndsWithItsOutcomeHavingWrittenResultAndHistory) {
  const StopCase& c = GetParam();
  platform::SimulatedFaults faults;
  faults.neverComesBack = c.neverBack;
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
  EXPECT_LT(clock.Now() - signalled, c.endsWithin) << "the run went on after it was asked to stop";
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with(std::string("{\"result\":\"") + c.result +
                                       "\",\"exit\":" + std::to_string(c.status) + ","))
      << lines.back();
  const std::vector<std::string> history = HistoryLines();
  ASSERT_EQ(history.size(), 1u) << err.str();
  EXPECT_TRUE(Contains(history[0], std::string("\"result\":\"") + c.result + "\"")) << history[0];
  const std::string name = platform::SignalName(c.signal);
  if (c.when == When::Transfer) {
    EXPECT_TRUE(Contains(err.str(), name + " held back: the firmware transfer cannot be interrupted")) << err.str();
  }
  if (c.reason != nullptr) {
    EXPECT_TRUE(Contains(history[0], c.reason)) << history[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    EverySignalAtEveryStage, RunStopTest,
    testing::Values(
        StopCase{"InterruptDuringTheTransfer", SIGINT, When::Transfer, false, 0, "upgraded", 60000, nullptr},
        StopCase{"TerminateDuringTheTransfer", SIGTERM, When::Transfer, false, 0, "upgraded", 60000, nullptr},
        StopCase{"HangUpDuringTheTransfer", SIGHUP, When::Transfer, false, 0, "upgraded", 60000, nullptr},
        // The wait that follows is bounded, well before the script's safety net of ten minutes.
        StopCase{"TerminateDuringTheTransferOfAKeyboardThatNeverComesBack", SIGTERM, When::Transfer, true, 8,
                 "unverified", 5000 + StopRequests::kHeldStopWaitMs,
                 "ended by SIGTERM, held back during the transfer, 60 s into the wait, before the device was back"},
        StopCase{"InterruptDuringTheWait", SIGINT, When::Wait, true, 8, "unverified", 1000,
                 "ended by SIGINT before the device was back"},
        StopCase{"TerminateDuringTheWait", SIGTERM, When::Wait, true, 8, "unverified", 1000,
                 "ended by SIGTERM before the device was back"},
        StopCase{"HangUpDuringTheWait", SIGHUP, When::Wait, true, 8, "unverified", 1000,
                 "ended by SIGHUP before the device was back"},
        StopCase{"TerminateOnTheVerdict", SIGTERM, When::Verdict, false, 0, "upgraded", 1000, nullptr},
        // The other signals that would end a process ask the run to stop as SIGTERM does, until its
        // result and history are written: none of them leaves a sent firmware without either.
        StopCase{"QuitDuringTheWait", SIGQUIT, When::Wait, true, 8, "unverified", 1000,
                 "ended by SIGQUIT before the device was back"},
        StopCase{"UserSignalDuringTheWait", SIGUSR1, When::Wait, true, 8, "unverified", 1000,
                 "ended by SIGUSR1 before the device was back"},
        StopCase{"AlarmDuringTheWait", SIGALRM, When::Wait, true, 8, "unverified", 1000,
                 "ended by SIGALRM before the device was back"},
        StopCase{"QuitDuringTheTransfer", SIGQUIT, When::Transfer, false, 0, "upgraded", 60000, nullptr},
        StopCase{"QuitOnTheVerdict", SIGQUIT, When::Verdict, false, 0, "upgraded", 1000, nullptr}),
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

namespace program_run_test {
namespace {

// A system at its limits refuses the run a thread: it says so and ends with status 1, before
// anything was sent, instead of aborting with a core.
TEST_F(ProgramRunTest, ARefusedThreadEndsTheRunWithAMessage) {
  const auto keyboard = PlugKeyboard();
  clock.RefuseThreadStarts(1);
  const int status = Run({{.after = 0, .line = "upgrade now", .beforeLine = {}}});
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(testsupport::Contains(err.str(), "rirud-uvariza: the system refused what the run needed: ")) << err.str();
  EXPECT_EQ(keyboard->BlocksReceived(), 0u);
  EXPECT_TRUE(HistoryLines().empty());
}

}  // namespace
}  // namespace program_run_test
