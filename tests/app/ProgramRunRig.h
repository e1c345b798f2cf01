#pragma once

// The whole program run inside the test's process: the virtual clock, simulated devices, answers
// from a script, and the program's standard output, error and history kept by the test.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ProgramRun.h"
#include "platform/Clock.h"
#include "platform/Journal.h"
#include "platform/sim/SimulatedHidSystem.h"
#include "tests/support/FolderTest.h"
#include "tests/support/OutputLines.h"
#include "tests/support/ProgramState.h"

namespace program_run_test {

// Standard input as a script on a thread of the clock: each step after a pause of clock time runs
// `beforeLine`, then types its line (none: nothing is typed); after the last step the input ends.
// A script still running when the program is done with its input stops there.
class ScriptedInput final : public LineSource {
 public:
  struct Step {
    platform::Millis after = 0;
    std::optional<std::string> line;
    std::function<void()> beforeLine;
  };

  ScriptedInput(platform::Clock& clock, std::vector<Step> steps, std::function<void(std::string)> line,
                std::function<void()> ended)
      : stopped_(clock) {
    thread_ = clock.StartThread([this, &clock, steps = std::move(steps), line, ended] {
      for (const Step& step : steps) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          const platform::Millis at = clock.Now() + step.after;
          if (stopped_.WaitUntil(lock, at, [this] { return stop_; })) return;
        }
        if (step.beforeLine) step.beforeLine();
        if (step.line) line(*step.line);
      }
      ended();
    });
  }
  ~ScriptedInput() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      stopped_.NotifyAll();
    }
    thread_.Join();
  }

 private:
  std::mutex mutex_;
  platform::Condition stopped_;
  bool stop_ = false;
  platform::Thread thread_;
};

// The system's journal as the test keeps it: every entry sent.
class KeptJournal final : public platform::Journal {
 public:
  void Send(const std::vector<platform::JournalField>& fields) override { entries.push_back(fields); }
  std::vector<std::vector<platform::JournalField>> entries;
};

class ProgramRunTest : public testsupport::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    ResetProgramState();
  }
  void TearDown() override {
    hid.Shutdown();
    FolderTest::TearDown();
  }

  // A keyboard of product 0076 with firmware 5.2.1 and model 14, as --simulate gives one.
  std::shared_ptr<platform::SimulatedDevice> PlugKeyboard(const platform::SimulatedFaults& faults = {}) {
    platform::SimulatedDeviceConfig keyboard;
    keyboard.productId = 0x0076;
    keyboard.modelCode = 14;
    keyboard.firmware = {5, 2, 1};
    keyboard.faults = faults;
    return hid.Plug(keyboard);
  }

  // What the program runs among in these tests: the test's clock, streams, history, instance
  // folder and journal, no terminal and no desktop; `devices` null: those the options make.
  ProgramSurroundings Surroundings(platform::HidSystem* devices) {
    return ProgramSurroundings{.clock = clock,
                               .out = out,
                               .err = err,
                               .devices = devices,
                               .openDesktop = {},
                               .openHeadless = {},
                               .readAnswers = {},
                               .inputIsTerminal = false,
                               .outputIsTerminal = false,
                               .errorIsTerminal = false,
                               .terminalTraits = {},
                               .terminalResizes = {},
                               .historyFile = History(),
                               .sleepInhibitor = nullptr,
                               .instanceFolder = folder_,
                               .signalsFromTest = true,
                               .journal = &journal};
  }

  // Runs the program headless, on JSON lines, with standard input answering by `steps`; `options`
  // adds to --headless.
  int Run(std::vector<ScriptedInput::Step> steps, ProgramOptions options = {}) {
    ProgramSurroundings surroundings = Surroundings(machine);
    surroundings.readAnswers = [this, steps](std::function<void(std::string)> line, std::function<void()> ended) {
      return std::make_unique<ScriptedInput>(clock, steps, std::move(line), std::move(ended));
    };
    options.headless = true;
    return RunProgram(options, surroundings);
  }

  std::string History() const { return folder_ + "/history.jsonl"; }
  std::vector<std::string> HistoryLines() const {
    std::ifstream file(History());
    std::stringstream text;
    text << file.rdbuf();
    return testsupport::Lines(text.str());
  }

  platform::VirtualClock clock;
  platform::SimulatedHidSystem hid{clock};
  platform::HidSystem* machine = &hid;  // null: the devices the options name (--simulate)
  std::ostringstream out;
  std::ostringstream err;
  KeptJournal journal;
};

}  // namespace program_run_test
