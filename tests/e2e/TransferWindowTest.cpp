#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FolderTest.h"
#include "tests/support/OutputLines.h"

using testsupport::ChildProcess;
using testsupport::Contains;

namespace {

constexpr int kMouseBlocks = 256;
constexpr char kDeferredNotice[] = "the firmware transfer cannot be interrupted";

// The trace's writes of one command to the device: "hid: set <path>: 00 00 <command> ...".
constexpr char kBlockWrite[] = ": 00 00 09 ";
constexpr char kHeaderWrite[] = ": 00 00 08 ";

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

// One unattended upgrade of the simulated mouse in a runtime folder of its own.
class TransferWindowTest : public testsupport::FolderTest {
 protected:
  bool Start(ChildProcess& program, bool unattended) {
    std::vector<std::string> args = {RIRUD_PROGRAM, "--simulate=mouse", "--headless", "--debug"};
    if (unattended) args.push_back("--yes");
    return program.Start(args, {"XDG_RUNTIME_DIR=" + folder_, "XDG_STATE_HOME=" + folder_ + "/state",
                                "RIRUD_UVARIZA_SETTINGS=" + folder_ + "/none.conf", "LC_ALL=C"});
  }

  // Bounded waiting until the output holds `text`.
  static bool AwaitOutput(ChildProcess& program, const std::string& text) {
    // 90 s: sanitizer builds on a loaded machine are slow.
    return program.AwaitOutput(text, std::chrono::seconds(90));
  }
};

}  // namespace

TEST_F(TransferWindowTest, ASignalDuringTheTransferWaitsForTheVerdict) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ChildProcess program;
    ASSERT_TRUE(Start(program, /*unattended=*/true));
    ASSERT_TRUE(AwaitOutput(program, "\"high\":256}"))
        << "the transfer never started: " << program.ReadOutput() << program.ReadErrors();
    ASSERT_EQ(kill(program.Pid(), signal), 0);

    const auto status = program.Wait(std::chrono::seconds(180));
    ASSERT_TRUE(status.has_value()) << "still running";
    // Acted on once the verdict is on screen: the program then ends as the signal says.
    EXPECT_EQ(*status, 128 + signal);
    EXPECT_EQ(Count(program.ReadErrors(), kDeferredNotice), 1u) << program.ReadErrors();
    EXPECT_EQ(CountWrites(program.ReadErrors(), kBlockWrite), std::size_t{kMouseBlocks});
    EXPECT_TRUE(Contains(program.ReadOutput(), "Firmware upgrade was successful!")) << program.ReadOutput();
  }
}

TEST_F(TransferWindowTest, OutsideTheTransferASignalEndsTheProgramAtOnce) {
  ChildProcess program;
  ASSERT_TRUE(Start(program, /*unattended=*/false));
  ASSERT_TRUE(AwaitOutput(program, "UPGRADE NOW"));
  ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
  EXPECT_EQ(program.Wait(std::chrono::seconds(30)), 128 + SIGTERM);
  EXPECT_FALSE(Contains(program.ReadErrors(), kDeferredNotice));
  EXPECT_EQ(CountWrites(program.ReadErrors(), kHeaderWrite), 0u) << "no transfer header may have gone out";
}

TEST_F(TransferWindowTest, AClosedOutputDoesNotCutTheTransferShort) {
  ChildProcess program;
  ASSERT_TRUE(Start(program, /*unattended=*/true));
  ASSERT_TRUE(AwaitOutput(program, "\"high\":256}"));
  program.CloseOutput();

  EXPECT_EQ(program.Wait(std::chrono::seconds(180)), 0);
  const std::string& trace = program.ReadErrors();
  EXPECT_EQ(CountWrites(trace, kBlockWrite), std::size_t{kMouseBlocks});
  // The simulated mouse restarts only after its last block, and comes back reprogrammed.
  EXPECT_TRUE(Contains(trace.substr(trace.rfind(kBlockWrite)), "hid: arrival")) << trace;
}
