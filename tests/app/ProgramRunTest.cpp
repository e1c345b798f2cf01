// The whole program run inside the test's process (see ProgramRunRig.h).

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/Journal.h"
#include "platform/process/TransferWindow.h"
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

// Devices of --simulate with state files, seen by --list, --check and --device as real ones are,
// and upgraded for good: the next run finds the new version.
TEST_F(ProgramRunTest, SimulatedDevicesKeepTheirVersionsInTheirStateFilesFromRunToRun) {
  machine = nullptr;
  const std::string keyboardState = folder_ + "/keyboard.state";
  const std::string mouseState = folder_ + "/mouse.state";
  const auto options = [&](auto&& set) {
    ProgramOptions o;
    o.simulate.resize(2);
    EXPECT_EQ(ParseSimulateValue("keyboard,restart-ms=200,state=" + keyboardState, o.simulate[0]), "");
    EXPECT_EQ(ParseSimulateValue("mouse,version=5.0.2,restart-ms=200,state=" + mouseState, o.simulate[1]), "");
    o.json = true;
    set(o);
    return o;
  };
  const auto lines = [this] {
    std::vector<std::string> all = Lines(out.str());
    out.str("");
    return all;
  };

  ASSERT_EQ(Run({}, options([](ProgramOptions& o) { o.list = true; })), 0) << err.str();
  const std::vector<std::string> listed = lines();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(Contains(listed[0], R"("group":"keyboard","product":"0076","location":"sim-1.1")")) << listed[0];
  EXPECT_TRUE(Contains(listed[1], R"("group":"mouse","product":"0078","location":"sim-1.2")")) << listed[1];

  ASSERT_EQ(Run({}, options([](ProgramOptions& o) {
                  o.devicePath = "usb:sim-1.2";
                  o.yes = true;
                })),
            0)
      << err.str();
  EXPECT_TRUE(Contains(lines().back(), R"("group":"mouse","product":"0078")"));
  std::ifstream written(mouseState);
  std::string version;
  std::getline(written, version);
  EXPECT_EQ(version, "6.0.0");
  EXPECT_FALSE(std::filesystem::exists(keyboardState)) << "the keyboard was sent nothing";

  EXPECT_EQ(Run({}, options([](ProgramOptions& o) {
                  o.check = true;
                  o.devicePath = "usb:sim-1.2";
                })),
            3);
  EXPECT_TRUE(Contains(lines().back(), R"("version":"6.0.0")"));
  EXPECT_EQ(Run({}, options([](ProgramOptions& o) { o.check = true; })), 7) << "the keyboard still has 5.2.1";
  EXPECT_TRUE(Contains(lines().back(), R"("check":"upgrade-available")"));

  std::ofstream(keyboardState) << "garbage\n";
  err.str("");
  EXPECT_EQ(Run({}, options([](ProgramOptions& o) { o.list = true; })), 1);
  EXPECT_TRUE(Contains(err.str(), keyboardState + " holds no firmware version")) << err.str();
  EXPECT_TRUE(lines().empty()) << "nothing listed from a device whose state is unknown";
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
