// The whole program run inside the test's process (see ProgramRunRig.h).

#include <csignal>
#include <string>
#include <vector>

#include "platform/TransferWindow.h"
#include "tests/app/ProgramRunRig.h"

namespace program_run_test {
namespace {

using testsupport::Contains;
using testsupport::Lines;

class WholeRunTest : public ProgramRunTest {
 protected:
  void SetUp() override {
    ProgramRunTest::SetUp();
    PlugKeyboard();
  }
};

TEST_F(WholeRunTest, AnUpgradeAnsweredOnStandardInputEndsWithItsResultLineAndHistory) {
  const int status = Run({{.after = 0, .line = "upgrade now", .beforeLine = {}}});

  EXPECT_EQ(status, 0) << err.str();
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("{\"result\":\"upgraded\",\"exit\":0,")) << lines.back();
  const std::vector<std::string> history = HistoryLines();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(Contains(history[0], "\"result\":\"upgraded\"")) << history[0];
}

// Outside the transfer a signal ends the process at once: what was printed stays, nothing
// follows, and the status is the shell's 128 + the signal.
TEST_F(WholeRunTest, ASignalFromTheTestEndsTheRunAsItWouldEndTheProcess) {
  const int status =
      Run({{.after = 1000, .line = "close", .beforeLine = [] { platform::TransferWindow::Deliver(SIGTERM); }}});

  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_TRUE(Contains(out.str(), "UPGRADE NOW")) << out.str();
  EXPECT_FALSE(Contains(out.str(), "\"result\"")) << out.str();
  EXPECT_TRUE(HistoryLines().empty());
}

}  // namespace
}  // namespace program_run_test
