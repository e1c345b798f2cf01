// The whole program run inside the test's process: the virtual clock, simulated devices, answers
// from a script, and the program's standard output, error and history kept by the test.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ProgramRun.h"
#include "platform/Clock.h"
#include "platform/TransferWindow.h"
#include "platform/sim/SimulatedHidSystem.h"
#include "tests/support/FolderTest.h"
#include "tests/support/OutputLines.h"
#include "tests/support/ProgramState.h"

namespace {

using testsupport::Contains;
using testsupport::Lines;

// Standard input as a script on a thread of the clock: the lines, each after a pause of clock
// time, then the end of input. `beforeLine` runs just before the line with the same index.
class ScriptedInput final : public LineSource {
 public:
  struct Step {
    platform::Millis after = 0;
    std::string line;
    std::function<void()> beforeLine;
  };

  ScriptedInput(platform::Clock& clock, std::vector<Step> steps, std::function<void(std::string)> line,
                std::function<void()> ended)
      : thread_(clock.StartThread([&clock, steps = std::move(steps), line, ended] {
          for (const Step& step : steps) {
            clock.SleepFor(step.after);
            if (step.beforeLine) step.beforeLine();
            line(step.line);
          }
          ended();
        })) {}

 private:
  platform::Thread thread_;
};

class ProgramRunTest : public testsupport::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    ResetProgramState();
    platform::SimulatedDeviceConfig keyboard;
    keyboard.productId = 0x0076;
    keyboard.modelCode = 14;
    keyboard.firmware = {5, 2, 1};
    hid.Plug(keyboard);
  }
  void TearDown() override {
    hid.Shutdown();
    FolderTest::TearDown();
  }

  // Runs the program headless, on JSON lines, with standard input answering by `steps`.
  int Run(std::vector<ScriptedInput::Step> steps) {
    ProgramSurroundings surroundings{.clock = clock,
                                     .out = out,
                                     .err = err,
                                     .devices = &hid,
                                     .openDesktop = {},
                                     .openHeadless = {},
                                     .readAnswers = {},
                                     .inputIsTerminal = false,
                                     .outputIsTerminal = false,
                                     .historyFile = History(),
                                     .sleepInhibitor = nullptr,
                                     .instanceFolder = folder_,
                                     .signalsFromTest = true};
    surroundings.readAnswers = [this, steps](std::function<void(std::string)> line, std::function<void()> ended) {
      return std::make_unique<ScriptedInput>(clock, steps, std::move(line), std::move(ended));
    };
    ProgramOptions options;
    options.headless = true;
    return RunProgram(options, surroundings);
  }

  std::string History() const { return folder_ + "/history.jsonl"; }
  std::vector<std::string> HistoryLines() const {
    std::ifstream file(History());
    std::stringstream text;
    text << file.rdbuf();
    return Lines(text.str());
  }

  platform::VirtualClock clock;
  platform::SimulatedHidSystem hid{clock};
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(ProgramRunTest, AnUpgradeAnsweredOnStandardInputEndsWithItsResultLineAndHistory) {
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
TEST_F(ProgramRunTest, ASignalFromTheTestEndsTheRunAsItWouldEndTheProcess) {
  const int status =
      Run({{.after = 1000, .line = "close", .beforeLine = [] { platform::TransferWindow::Deliver(SIGTERM); }}});

  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_TRUE(Contains(out.str(), "UPGRADE NOW")) << out.str();
  EXPECT_FALSE(Contains(out.str(), "\"result\"")) << out.str();
  EXPECT_TRUE(HistoryLines().empty());
}

}  // namespace
