// Signals sent to the real program while it upgrades the simulated device: during the transfer
// they are held back, after it they end the wait for the restarted device, and either way the run
// ends with its outcome's status, its result line last and its history entry written.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FolderTest.h"
#include "tests/support/OutputLines.h"

using testsupport::ChildProcess;
using testsupport::Contains;

namespace {

constexpr int kMouseBlocks = 256;
constexpr char kHeldNotice[] = "the firmware transfer cannot be interrupted";

// The trace's writes of one command to the device: "hid: set <path>: 00 00 <command> ...".
constexpr char kBlockWrite[] = ": 00 00 09 ";
constexpr char kHeaderWrite[] = ": 00 00 08 ";

// 90 s: sanitizer builds on a loaded machine are slow.
constexpr auto kPatience = std::chrono::seconds(90);

std::size_t CountWrites(const std::string& trace, const std::string& command) {
  std::size_t n = 0;
  for (const std::string& line : testsupport::Lines(trace)) {
    if (line.starts_with("hid: set ") && Contains(line, command)) ++n;
  }
  return n;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One upgrade of a simulated device, on JSON lines, in folders of its own.
class TransferWindowTest : public testsupport::FolderTest {
 protected:
  bool Start(ChildProcess& program, const std::string& simulate, std::vector<std::string> more = {"--yes"}) {
    std::vector<std::string> args = {RIRUD_PROGRAM, "--simulate=" + simulate, "--headless", "--debug"};
    args.insert(args.end(), more.begin(), more.end());
    return program.Start(args, {"XDG_RUNTIME_DIR=" + folder_, "XDG_STATE_HOME=" + folder_ + "/state",
                                "RIRUD_UVARIZA_SETTINGS=" + folder_ + "/none.conf", "LC_ALL=C"});
  }

  std::vector<std::string> History() const {
    std::ifstream file(folder_ + "/state/rirud-uvariza/history-simulated.jsonl");
    std::stringstream text;
    text << file.rdbuf();
    return testsupport::Lines(text.str());
  }

  static std::string LastLine(ChildProcess& program) {
    const std::vector<std::string> lines = testsupport::Lines(program.ReadOutput());
    return lines.empty() ? std::string() : lines.back();
  }
};

}  // namespace

// Ctrl+\, the user signals, timers, limits, a real-time signal, a kill -SEGV and the terminal's
// stop keys, then the usual three: none cuts the transfer short, the first is named once, and
// the run ends once its verdict is known.
TEST_F(TransferWindowTest, EverySignalDuringTheTransferIsHeldUntilTheVerdict) {
  ChildProcess program;
  ASSERT_TRUE(Start(program, "mouse,restart-ms=500"));
  ASSERT_TRUE(program.AwaitOutput("\"high\":256}", kPatience))
      << "the transfer never started: " << program.ReadOutput() << program.ReadErrors();
  // Ctrl+\ first, alone, so that it is the one named.
  ASSERT_EQ(kill(program.Pid(), SIGQUIT), 0);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!Contains(program.ReadErrors(100), "SIGQUIT held back") && std::chrono::steady_clock::now() < deadline) {
  }
  for (const int signal : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR, SIGRTMIN + 1,
                           SIGSEGV, SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGTERM, SIGHUP}) {
    ASSERT_EQ(kill(program.Pid(), signal), 0) << signal;
  }

  const auto status = program.Wait(std::chrono::seconds(180));
  ASSERT_TRUE(status.has_value()) << "still running";
  const std::string errors = program.ReadErrors();
  EXPECT_EQ(*status, 0) << errors;
  EXPECT_EQ(Count(errors, kHeldNotice), 1u) << errors;
  EXPECT_TRUE(Contains(errors, "rirud-uvariza: SIGQUIT held back")) << errors;
  EXPECT_EQ(CountWrites(errors, kBlockWrite), std::size_t{kMouseBlocks});
  EXPECT_TRUE(LastLine(program).starts_with("{\"result\":\"upgraded\",\"exit\":0,")) << program.ReadOutput();
  ASSERT_EQ(History().size(), 1u);
  EXPECT_TRUE(Contains(History()[0], "\"result\":\"upgraded\"")) << History()[0];
}

// Standard error's reader stops reading (`--debug 2>&1 | less`, a full pipe): the transfer and the
// verdict do not wait for it, and its trace is all there once it reads again.
TEST_F(TransferWindowTest, AStandardErrorNobodyReadsDoesNotHoldTheTransfer) {
  ChildProcess program;
  ASSERT_TRUE(Start(program, "mouse,restart-ms=200"));
  ASSERT_TRUE(program.AwaitOutputLeavingErrorsUnread("{\"result\":", std::chrono::seconds(180)))
      << "the run waited for standard error's reader: " << program.ReadOutput();
  EXPECT_EQ(program.Wait(kPatience), 0);
  EXPECT_TRUE(LastLine(program).starts_with("{\"result\":\"upgraded\",\"exit\":0,")) << program.ReadOutput();
  EXPECT_EQ(CountWrites(program.ReadErrors(), kBlockWrite), std::size_t{kMouseBlocks});
}

// At "Reprogramming the device now" and in the wait for the restarted device, the signals that
// would end a process other than the usual three end the wait as they do: with a result and a
// history entry for the firmware that was sent.
TEST_F(TransferWindowTest, AnyEndingSignalAfterTheTransferEndsTheWaitWithItsResult) {
  for (const int signal : {SIGQUIT, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove_all(folder_ + "/state");
    ChildProcess program;
    ASSERT_TRUE(Start(program, "keyboard,fault=never-back"));
    ASSERT_TRUE(program.AwaitOutput("Transfer completed. Reprogramming the device now.", kPatience))
        << program.ReadOutput() << program.ReadErrors();
    ASSERT_EQ(kill(program.Pid(), signal), 0);
    const auto status = program.Wait(kPatience);
    ASSERT_TRUE(status.has_value()) << "still waiting";
    EXPECT_EQ(*status, 8) << program.ReadErrors();
    EXPECT_TRUE(LastLine(program).starts_with("{\"result\":\"unverified\",\"exit\":8,")) << program.ReadOutput();
    ASSERT_EQ(History().size(), 1u);
  }
}

// A device that never comes back: the wait for it ends at SIGTERM, or when --restart-timeout says,
// as unverified.
TEST_F(TransferWindowTest, TheWaitForADeviceThatNeverComesBackEndsOnASignalOrItsTimeout) {
  const struct {
    const char* name;
    std::vector<std::string> more;
    bool signal;
    const char* reason;
  } cases[] = {
      {"SIGTERM", {"--yes"}, true, "ended by SIGTERM before the device was back"},
      {"timeout", {"--yes", "--restart-timeout", "5"}, false, "ended by the --restart-timeout of 5 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_ + "/state");
    ChildProcess program;
    ASSERT_TRUE(Start(program, "keyboard,fault=never-back", c.more));
    ASSERT_TRUE(program.AwaitOutput("Transfer completed. Reprogramming the device now.", kPatience))
        << program.ReadOutput() << program.ReadErrors();
    const auto waitBegan = std::chrono::steady_clock::now();
    if (c.signal) {
      ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    }

    const auto status = program.Wait(kPatience);
    ASSERT_TRUE(status.has_value()) << "still waiting";
    EXPECT_EQ(*status, 8) << program.ReadErrors();
    if (!c.signal) {
      EXPECT_GE(std::chrono::steady_clock::now() - waitBegan, std::chrono::milliseconds(4500));
    }
    EXPECT_FALSE(Contains(program.ReadErrors(), kHeldNotice)) << "nothing is held back after the transfer";
    EXPECT_TRUE(LastLine(program).starts_with("{\"result\":\"unverified\",\"exit\":8,")) << program.ReadOutput();
    ASSERT_EQ(History().size(), 1u);
    EXPECT_TRUE(Contains(History()[0], "\"result\":\"unverified\"")) << History()[0];
    EXPECT_TRUE(Contains(History()[0], c.reason)) << History()[0];
  }
}

TEST_F(TransferWindowTest, OutsideTheTransferASignalEndsTheProgramAtOnce) {
  ChildProcess program;
  ASSERT_TRUE(Start(program, "mouse", {}));
  ASSERT_TRUE(program.AwaitOutput("UPGRADE NOW", kPatience));
  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.Wait(std::chrono::seconds(30)), 128 + SIGTERM);
  EXPECT_FALSE(Contains(program.ReadErrors(), kHeldNotice));
  EXPECT_EQ(CountWrites(program.ReadErrors(), kHeaderWrite), 0u) << "no transfer header may have gone out";
}

TEST_F(TransferWindowTest, AClosedOutputDoesNotCutTheTransferShort) {
  ChildProcess program;
  ASSERT_TRUE(Start(program, "mouse"));
  ASSERT_TRUE(program.AwaitOutput("\"high\":256}", kPatience));
  program.CloseOutput();

  EXPECT_EQ(program.Wait(std::chrono::seconds(180)), 0);
  const std::string& trace = program.ReadErrors();
  EXPECT_EQ(CountWrites(trace, kBlockWrite), std::size_t{kMouseBlocks});
  // The simulated mouse restarts only after its last block, and comes back reprogrammed.
  EXPECT_TRUE(Contains(trace.substr(trace.rfind(kBlockWrite)), "hid: arrival")) << trace;
}
