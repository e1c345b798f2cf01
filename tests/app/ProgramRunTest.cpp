// The whole program run inside the test's process (see ProgramRunRig.h).

#include <cerrno>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "platform/Journal.h"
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
  EXPECT_TRUE(journal.entries.empty()) << "a success is no news for the journal";
}

// The reason of a failure goes to the journal too, beside standard error: the line a desktop
// user never sees, and its parts as fields a search can use.
TEST_F(ProgramRunTest, AFailedUpgradeLeavesItsReasonInTheJournal) {
  platform::SimulatedFaults faults;
  faults.writeFailure = platform::SimulatedIoFailure{EIO, platform::kForever, 9, 100};
  PlugKeyboard(faults);
  const int status = Run({{.after = 0, .line = "upgrade now", .beforeLine = {}}});

  EXPECT_EQ(status, 1) << err.str();
  ASSERT_EQ(journal.entries.size(), 1u);
  std::map<std::string, std::string> fields;
  for (const platform::JournalField& field : journal.entries[0]) fields[field.name] = field.value;
  const std::string path = fields["RIRUD_UVARIZA_DEVICE"];
  EXPECT_TRUE(path.starts_with("/dev/hidraw") && Contains(path, "pid_0076&mi_02")) << path;
  EXPECT_EQ(fields["MESSAGE"], "write block 100 of 256 to " + path + ": Input/output error");
  EXPECT_TRUE(Contains(err.str(), "rirud-uvariza: " + fields["MESSAGE"] + "\n")) << err.str();
  EXPECT_EQ(fields["SYSLOG_IDENTIFIER"], "rirud-uvariza");
  EXPECT_EQ(fields["PRIORITY"], "3");
  EXPECT_EQ(fields["RIRUD_UVARIZA_STEP"], "write block");
  EXPECT_EQ(fields["RIRUD_UVARIZA_BLOCK"], "100");
  EXPECT_EQ(fields["RIRUD_UVARIZA_BLOCK_COUNT"], "256");  // model 14: its image goes in 256 blocks
  EXPECT_EQ(fields["ERRNO"], std::to_string(EIO));
  EXPECT_EQ(fields.count("RIRUD_UVARIZA_VERDICT"), 0u);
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
