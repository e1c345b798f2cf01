// What a new user meets on a first run: a reason for every failure, the close of the wait, the
// line a script gets for every --check outcome, and the exit status of a bad command line.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ProgramOptions.h"
#include "platform/NodeAccess.h"
#include "platform/process/SingleInstance.h"
#include "tests/app/ProgramRunRig.h"

namespace program_run_test {
namespace {

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class FirstDay : public ProgramRunTest {
 protected:
  // The program with these arguments, its devices made from them (--simulate) on the test's clock.
  int RunArgs(const std::vector<std::string>& args) {
    std::vector<std::string_view> views(args.begin(), args.end());
    const ParsedOptions parsed = ParseProgramOptions(views);
    EXPECT_EQ(parsed.error, "");
    ProgramSurroundings surroundings = Surroundings(nullptr);
    return RunProgram(parsed.options, surroundings);
  }
};

// Every fault of --simulate that fails the run says why on standard error, once.
TEST_F(FirstDay, EveryFailingSimulatedFaultSaysWhyOnStandardError) {
  struct Row {
    const char* fault;
    int status;
    const char* reason;  // a part of the line on standard error
  };
  const Row rows[] = {
      {"silent", 1, "did not answer"},       {"transfer-error", 1, "write block"},  {"old-version", 1, "5.2.1"},
      {"never-back", 8, "not back in time"}, {"no-access", 5, "Permission denied"},
  };
  for (const Row& row : rows) {
    ResetProgramState();
    out.str("");
    err.str("");
    std::filesystem::remove(History());
    std::vector<std::string> args = {std::string("--simulate=mouse,fault=") + row.fault, "--headless", "--yes"};
    if (std::string_view(row.fault) == "never-back") args.push_back("--restart-timeout=30");
    EXPECT_EQ(RunArgs(args), row.status) << row.fault << "\n" << err.str();
    EXPECT_TRUE(Contains(err.str(), row.reason)) << row.fault << ":\n" << err.str();
    // Said once: a reason given as it happened is not repeated at the end.
    const std::string said = err.str();
    const std::size_t first = said.find("rirud-uvariza: ");
    ASSERT_NE(first, std::string::npos) << row.fault;
    EXPECT_EQ(said.find(said.substr(first, said.find('\n', first) - first), first + 1), std::string::npos)
        << row.fault << ":\n"
        << said;
  }
}

// The window's close ends the wait for the restarted device; scripts see that in "closable".
TEST_F(FirstDay, TheWaitForTheRestartedDeviceIsClosableAndTheTransferIsNot) {
  EXPECT_EQ(RunArgs({"--simulate=keyboard,fault=never-back", "--headless", "--yes", "--restart-timeout=30"}), 8);
  const std::vector<std::string> lines = testsupport::Lines(out.str());
  std::map<std::string, std::string> closable;
  for (const std::string& line : lines) {
    const std::size_t at = line.find("\"screen\":\"");
    if (at == std::string::npos) continue;
    const std::string screen = line.substr(at + 10, line.find('"', at + 10) - at - 10);
    closable[screen] = Contains(line, "\"closable\":true")    ? "true"
                       : Contains(line, "\"closable\":false") ? "false"
                                                              : "?";
  }
  EXPECT_EQ(closable["offer"], "true") << out.str();
  EXPECT_EQ(closable["transfer"], "false") << out.str();
  EXPECT_EQ(closable["reprogramming"], "true") << out.str();
  // The close is not one of the buttons a script or --yes would press.
  for (const std::string& line : lines) {
    if (Contains(line, "\"screen\":\"reprogramming\"")) {
      EXPECT_TRUE(Contains(line, "\"buttons\":[]")) << line;
    }
  }
}

TEST_F(FirstDay, CheckWithJsonPrintsItsLineAlsoWhenAnotherUpdaterRuns) {
  const auto other = platform::SingleInstance::Claim([] {}, folder_);
  ASSERT_EQ(other.outcome, platform::SingleInstance::Outcome::First);
  EXPECT_EQ(RunArgs({"--simulate=keyboard", "--check", "--json"}), 6);
  EXPECT_EQ(out.str(), "{\"check\":\"busy\",\"exit\":6,\"device\":null,\"firmware\":\"6.0.0\"}\n");
  EXPECT_TRUE(Contains(err.str(), "another rirud-uvariza is running")) << err.str();

  // The updater itself ends with its result line, as every run does.
  out.str("");
  EXPECT_EQ(RunArgs({"--simulate=keyboard", "--headless", "--yes", "--json"}), 6);
  EXPECT_TRUE(Contains(out.str(), "{\"result\":\"busy\",\"exit\":6,")) << out.str();
}

// The advice for a node that cannot be opened is the program's own text, with its line breaks.
TEST_F(FirstDay, CheckShowsTheNoAccessAdviceWithLineBreaksNotEscapes) {
  EXPECT_EQ(RunArgs({"--simulate=keyboard,fault=no-access", "--check"}), 5);
  EXPECT_FALSE(Contains(out.str(), "\\x0a")) << out.str();
  EXPECT_TRUE(Contains(out.str(), "Permission denied.\nThe udev rule ")) << out.str();
}

// A node refused for want of the rule: the check, its JSON line, the screen's status line and the
// message on standard error all name the case, and the command is printed, never run.
TEST_F(FirstDay, TheCauseOfARefusedNodeIsNamedWithTheCommandThatMendsIt) {
  platform::NodeAccessFacts facts;  // no rule in any folder; the node root's, mode 0600
  facts.mode = 0600;
  facts.user = 1000;
  platform::SetNodeAccessReader([facts](const std::string&) { return std::optional(facts); });
  const std::string command =
      "sudo cp packaging/70-rirud-uvariza.rules /etc/udev/rules.d/70-rirud-uvariza.rules && sudo udevadm control "
      "--reload-rules && sudo udevadm trigger --subsystem-match=hidraw";

  EXPECT_EQ(RunArgs({"--simulate=keyboard,fault=no-access", "--check", "--json"}), 5);
  EXPECT_TRUE(Contains(out.str(), ",\"cause\":\"rule-missing\",\"fix\":\"" + command + "\"}\n")) << out.str();

  out.str("");
  EXPECT_EQ(RunArgs({"--simulate=keyboard,fault=no-access", "--check"}), 5);
  EXPECT_TRUE(Contains(out.str(), "the udev rule that grants access is not installed")) << out.str();
  EXPECT_TRUE(Contains(out.str(), "To mend it, run:\n  " + command + "\n")) << out.str();

  out.str("");
  err.str("");
  EXPECT_EQ(RunArgs({"--simulate=keyboard,fault=no-access", "--headless", "--yes"}), 5);
  EXPECT_TRUE(
      Contains(out.str(), "\"status\":\"KORVEX 6.0\\r\\nFound, but cannot be opened:\\r\\nno udev rule installed\""))
      << out.str();
  EXPECT_TRUE(Contains(err.str(), "is not installed")) << err.str();
  EXPECT_TRUE(Contains(err.str(), "; to mend it, run: " + command + "\n")) << err.str();
}

TEST_F(FirstDay, ARefusedScreenshotFolderOrAMissingRecordingIsBadUsage) {
  const std::string file = folder_ + "/file";
  std::ofstream(file) << "x";
  EXPECT_EQ(RunArgs({"--simulate=keyboard", "--headless", "--yes", "--screenshots", file}), 2) << err.str();
  EXPECT_EQ(RunArgs({"--replay", folder_ + "/no-such-recording.jsonl", "--headless", "--yes"}), 2) << err.str();
}

}  // namespace
}  // namespace program_run_test
