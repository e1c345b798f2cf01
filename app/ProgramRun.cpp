#include "app/ProgramRun.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/CRirudUvarizaApp.h"
#include "app/CutOffStream.h"
#include "app/frontend/AnswerQueue.h"
#include "app/frontend/ObservedDisplay.h"
#include "app/frontend/ScreenReport.h"
#include "app/frontend/ScreenWatcher.h"
#include "app/frontend/ScreenshotWriter.h"
#include "app/frontend/StopRequests.h"
#include "app/frontend/TerminalReport.h"
#include "app/frontend/TerminalWriter.h"
#include "app/hidstack/HidStack.h"
#include "app/outcome/ExitStatus.h"
#include "app/outcome/FailureJournal.h"
#include "app/outcome/ResultLine.h"
#include "app/outcome/RunOutcome.h"
#include "app/tasks/DeviceChoice.h"
#include "app/tasks/DeviceList.h"
#include "app/tasks/HistoryLog.h"
#include "app/tasks/PlugNotice.h"
#include "app/tasks/VersionCheck.h"
#include "engine/UpgradeFailure.h"
#include "localization/LanguageSelection.h"
#include "platform/io/DebugOutput.h"
#include "platform/io/Warning.h"
#include "platform/process/SingleInstance.h"
#include "platform/process/TransferWindow.h"
#include "platform/text/ProgramTexts.h"
#include "toolkit/headless/HeadlessDisplay.h"
#include "toolkit/windowing/WindowSystem.h"

namespace {

// One run: its options, what it runs in, and its output, which ends where the process would
// have ended by a signal.
// The messages a run has given so far, so that the reason for a failure is said once.
class SaidLines {
 public:
  void Note(std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line);
  }
  bool Contains(std::string_view text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct Run {
  const ProgramOptions& options;
  ProgramSurroundings& surroundings;
  CutOffStream out;
  CutOffStream err;
  std::atomic<int> endedBySignal{0};
  SaidLines said;

  Run(const ProgramOptions& o, ProgramSurroundings& s) : options(o), surroundings(s), out(s.out), err(s.err) {}

  platform::Clock& Clock() const { return surroundings.clock; }
  bool Ended() const { return endedBySignal.load() != 0; }

  // The process would end here: what it printed so far stays, nothing more gets out.
  void EndBySignal(int signal) {
    int none = 0;
    if (!endedBySignal.compare_exchange_strong(none, signal)) return;
    out.CutOff();
    err.CutOff();
  }
};

// The program's messages go to `sink` while this lives, and to `after` from then on.
class WarningsTo {
 public:
  using Sink = std::function<void(std::string_view line)>;
  explicit WarningsTo(Sink sink, Sink after = {}) : after_(std::move(after)) {
    platform::SetWarningSink(std::move(sink));
  }
  ~WarningsTo() { platform::SetWarningSink(after_); }
  WarningsTo(const WarningsTo&) = delete;
  WarningsTo& operator=(const WarningsTo&) = delete;

 private:
  Sink after_;
};

WarningsTo::Sink StreamSink(std::ostream& err) {
  return [&err](std::string_view line) { err << line << std::flush; };
}

// `sink`, keeping what went through it in `said`.
WarningsTo::Sink Noting(SaidLines& said, WarningsTo::Sink sink) {
  return [&said, sink = std::move(sink)](std::string_view line) {
    said.Note(line);
    sink(line);
  };
}

// Every run that ends in failure says why on standard error, once: a failure the workflow
// reported as it happened is not said again, and one it only recorded (a version that did not
// rise, an ended wait) is said here. A run without a verdict also says what that means for the
// device and how to find out more.
void SayWhyItEnded(const Run& run, const RunOutcome& outcome) {
  if (outcome.result != RunResult::kFailed && outcome.result != RunResult::kUnverified) return;
  if (outcome.reason) {
    const std::string why = DescribeUpgradeFailure(*outcome.reason, platform::Reader::kPerson);
    if (!run.said.Contains(why)) platform::Warn("%s", why.c_str());
  } else if (outcome.upgradeStarted) {
    platform::Warn("the upgrade did not succeed, and the device gave no reason");
  }
  if (outcome.result == RunResult::kUnverified) {
    platform::Warn(
        "the firmware was sent, but the device was not back in time to read its new version; once it "
        "is connected again, rirud-uvariza --check shows the version it has now");
  }
}

// A test's signals, for as long as the run lasts.
class SignalsFromTest {
 public:
  SignalsFromTest(Run& run) : active_(run.surroundings.signalsFromTest) {
    if (active_) platform::TransferWindow::HandleInProcess([&run](int signal) { run.EndBySignal(signal); });
  }
  ~SignalsFromTest() {
    if (active_) platform::TransferWindow::HandleInProcess({});
  }
  SignalsFromTest(const SignalsFromTest&) = delete;
  SignalsFromTest& operator=(const SignalsFromTest&) = delete;

 private:
  bool active_;
};

// Signals that ask the run to stop after the transfer reach `stop` for as long as this lives.
class StopSignalsTo {
 public:
  explicit StopSignalsTo(StopRequests& stop) {
    platform::TransferWindow::Listen([&stop](int signal, bool held) { stop.Signalled(signal, held); });
  }
  ~StopSignalsTo() { platform::TransferWindow::Listen({}); }
  StopSignalsTo(const StopSignalsTo&) = delete;
  StopSignalsTo& operator=(const StopSignalsTo&) = delete;
};

std::optional<platform::Millis> RestartTimeoutOf(const ProgramOptions& options) {
  if (!options.restartTimeoutSeconds) return std::nullopt;
  return platform::Millis{*options.restartTimeoutSeconds} * 1000;
}

HistoryKind HistoryKindOf(const ProgramOptions& options) {
  return !options.simulate.empty() ? HistoryKind::Simulated : HistoryKind::Device;
}

std::filesystem::path HistoryFileOf(const Run& run) {
  if (run.surroundings.historyFile) return *run.surroundings.historyFile;
  return HistoryLog::DefaultFile(HistoryKindOf(run.options));
}

// An upgrade that was started goes into the history. A history that
// cannot be written is reported and otherwise ignored: the upgrade has happened either way.
void RecordUpgrade(const Run& run, const RunOutcome& outcome) {
  const HistoryLog log(HistoryFileOf(run));
  if (log.File().empty()) {
    platform::Warn("no home folder known: the upgrade is not recorded in the history");
    return;
  }
  const std::string error = log.Append({std::chrono::system_clock::now(), outcome, ExitStatusOf(outcome.result)});
  if (!error.empty()) platform::Warn("the upgrade is not recorded in the history: %s", error.c_str());
}

int ListDevices(Run& run, HidStack& devices) {
  const bool nodes = run.options.simulate.empty() && run.surroundings.devices == nullptr;
  const std::vector<SupportedInterface> present = ListSupportedInterfaces(devices.Machine());
  for (const SupportedInterface& device : present) {
    // Simulated devices have no nodes in the file system; they always open.
    const int accessError = nodes ? NodeAccessError(device.info.path) : 0;
    run.out << FormatListedDevice(device, accessError, run.options.json) << '\n';
  }
  run.out.flush();
  if (present.empty() && !run.options.json) platform::Warn("no supported keyboard or mouse is connected");
  return ExitCode(present.empty() ? ExitStatus::kNoDevice : ExitStatus::kUpgraded);
}

// Detection talks to the device, so --check too waits its turn behind a running updater.
int CheckVersion(Run& run, HidStack& devices) {
  auto claim = platform::SingleInstance::Claim([] {}, run.surroundings.instanceFolder);
  if (claim.outcome == platform::SingleInstance::Outcome::OtherAnswered ||
      claim.outcome == platform::SingleInstance::Outcome::OtherSilent) {
    platform::Warn("another rirud-uvariza is running; nothing was sent to the device");
    return ReportBusyCheck(run.options.json, run.out);
  }
  BuildLanguageSlots();
  SelectLanguage();
  return RunVersionCheck(devices.System(), run.Clock(), run.options.json, run.out);
}

// The notice on plug. The device is checked as --check does, behind the same guard, and both are
// let go before the notice is shown: the window its action opens takes the device, and the guard,
// over.
int NotifyOnPlug(Run& run) {
  if (PlugNoticesTurnedOff()) return ExitCode(ExitStatus::kNothingToDo);
  DeviceVersionFound found{ExitStatus::kFailed, std::nullopt, {}};
  {
    HidStack devices = OpenHidStack(run.options, run.Clock(), run.surroundings.devices);
    if (!devices.system) {
      platform::Warn("%s", devices.error.c_str());
      return ExitCode(devices.errorStatus);
    }
    // Claim asks an updater that runs to come to the front; one that holds the device is busy
    // with it, and the notice would only repeat what its window says.
    auto claim = platform::SingleInstance::Claim([] {}, run.surroundings.instanceFolder);
    if (claim.outcome == platform::SingleInstance::Outcome::OtherAnswered ||
        claim.outcome == platform::SingleInstance::Outcome::OtherSilent) {
      platform::Warn("another rirud-uvariza is running; nothing was sent to the device");
      return ExitCode(ExitStatus::kBusy);
    }
    BuildLanguageSlots();
    SelectLanguage();
    found = FindDeviceVersion(devices.System(), run.Clock());
  }
  const auto* openUpdater = run.surroundings.openUpdater;
  return ShowPlugNotice(found, run.surroundings.notices, openUpdater != nullptr ? *openUpdater : nullptr);
}

// The tasks that end without a window: --history, --list, --check and --notify.
std::optional<int> RunTask(Run& run) {
  const ProgramOptions& options = run.options;
  if (options.history) return PrintHistory(HistoryLog(HistoryFileOf(run)), options.json, run.out, run.err);
  if (options.notify) return NotifyOnPlug(run);
  if (!options.list && !options.check) return std::nullopt;
  HidStack devices = OpenHidStack(options, run.Clock(), run.surroundings.devices);
  if (!devices.system) {
    platform::Warn("%s", devices.error.c_str());
    return ExitCode(devices.errorStatus);
  }
  return options.list ? ListDevices(run, devices) : CheckVersion(run, devices);
}

// How the screens reach the user.
enum class FrontEnd {
  kWindow,    // a window on the desktop
  kJson,      // JSON lines for scripts
  kTerminal,  // plain text for a person at a terminal
};

std::function<TerminalTraits()> TerminalTraitsOf(const ProgramSurroundings& s) {
  if (s.terminalTraits) return s.terminalTraits;
  return [] { return TerminalTraits{}; };
}

std::function<unsigned()> TerminalResizesOf(const ProgramSurroundings& s) {
  if (s.terminalResizes) return s.terminalResizes;
  return [] { return 0u; };
}

FrontEnd ChooseFrontEnd(const Run& run) {
  if (!run.options.headless) return FrontEnd::kWindow;
  return run.options.json || !run.surroundings.outputIsTerminal ? FrontEnd::kJson : FrontEnd::kTerminal;
}

// The desktop for the window front end; null when there is none, and the front end then falls
// back to the terminal when a person can answer there.
std::unique_ptr<platform::Display> OpenDesktop(const Run& run, FrontEnd& front, bool& nobodyToAnswer) {
  std::string error = "no desktop";
  std::unique_ptr<platform::Display> desktop;
  if (run.surroundings.openDesktop) desktop = run.surroundings.openDesktop(run.options, error);
  if (desktop) return desktop;
  const ProgramSurroundings& s = run.surroundings;
  if (run.options.json || !s.inputIsTerminal || !s.outputIsTerminal) {
    // Nobody could answer the screens: end before any device is touched.
    platform::Warn("no screen to show the updater on: %s", error.c_str());
    platform::Warn("run it from a desktop session, or with --headless");
    nobodyToAnswer = true;
    return nullptr;
  }
  platform::Warn("no screen to show the updater on (%s); using this terminal", error.c_str());
  front = FrontEnd::kTerminal;
  return nullptr;
}

std::unique_ptr<platform::Display> OpenHeadless(const Run& run) {
  if (run.surroundings.openHeadless) return run.surroundings.openHeadless(run.options);
  auto headless = std::make_unique<platform::HeadlessDisplay>(run.Clock());
  headless->SetScale(run.options.scale);
  return headless;
}

// The display the screens are painted on: the desktop for the window front end, else (or when
// the front end fell back to the terminal) a headless one. Null when nobody could answer them.
std::unique_ptr<platform::Display> OpenDisplay(const Run& run, FrontEnd& front) {
  if (front == FrontEnd::kWindow) {
    bool nobodyToAnswer = false;
    std::unique_ptr<platform::Display> desktop = OpenDesktop(run, front, nobodyToAnswer);
    if (desktop || nobodyToAnswer) return desktop;
  }
  return OpenHeadless(run);
}

// How the screens are put into words without a window: JSON lines for scripts, or text for a
// person, drawn by one writer on a terminal.
struct ScreenText {
  ScreenText(Run& run, FrontEnd front, bool readAnswers);
  ScreenText(const ScreenText&) = delete;
  ScreenText& operator=(const ScreenText&) = delete;

  // On a terminal the writer draws everything, the program's messages and the --debug trace too.
  std::optional<TerminalWriter> writer;
  std::optional<WarningsTo> warningsThroughWriter;
  // The terminal echoes what is typed on it, Enter included: the live line is drawn again below.
  TerminalWriter* echoes = nullptr;
  std::unique_ptr<ScreenSink> report;  // null for the window
  TerminalReport* terminal = nullptr;  // the report, when it is text for a person
};

ScreenText::ScreenText(Run& run, FrontEnd front, bool readAnswers) {
  if (front == FrontEnd::kJson) report = std::make_unique<ScreenReport>(run.out);
  if (front != FrontEnd::kTerminal) return;
  writer.emplace(run.out, run.err, run.surroundings.errorIsTerminal, TerminalTraitsOf(run.surroundings),
                 TerminalResizesOf(run.surroundings));
  warningsThroughWriter.emplace(Noting(run.said, [this](std::string_view line) { writer->Message(line); }),
                                Noting(run.said, StreamSink(run.err)));
  if (run.surroundings.inputIsTerminal) echoes = &*writer;
  auto text = std::make_unique<TerminalReport>(*writer, run.Clock(), readAnswers);
  terminal = text.get();
  report = std::move(text);
}

// The window read to screen readers; null for the text front ends, readable as they are.
std::unique_ptr<AccessibleDisplay> OpenAccessible(const Run& run, FrontEnd front, platform::Display& display) {
  if (front != FrontEnd::kWindow || !run.surroundings.openAccessibility) return nullptr;
  return std::make_unique<AccessibleDisplay>(display, run.surroundings.openAccessibility);
}

// The front end of one run of the workflow: how the screens reach the user, how the answers come
// back, and what ends the run when it is asked to stop. Its parts refer to each other, so it is
// built in place, in the order of its members, and never moved.
struct WiredFrontEnd {
  WiredFrontEnd(Run& run, FrontEnd front, platform::Display& display);
  WiredFrontEnd(const WiredFrontEnd&) = delete;
  WiredFrontEnd& operator=(const WiredFrontEnd&) = delete;

  // Without a window, answers come on standard input; --yes answers by itself.
  const bool readAnswers;
  ScreenText text;
  ScreenWatcher watcher;
  AnswerQueue answers;
  // Asked to stop once the firmware is sent, the run ends its wait and its verdict as the user
  // would, and still writes its result and history: until they are written, the signals that ask
  // it to stop do not end the process.
  StopRequests stop;
  StopSignalsTo stopSignals;
  std::unique_ptr<AccessibleDisplay> accessible;
  ObservedDisplay observed;
};

WiredFrontEnd::WiredFrontEnd(Run& run, FrontEnd front, platform::Display& display)
    : readAnswers(front != FrontEnd::kWindow && !run.options.yes),
      text(run, front, readAnswers),
      watcher({text.report.get(), run.options.screenshotsDir, run.options.yes}),
      answers([this](platform::Point at) { watcher.Click(at); },
              [terminal = text.terminal](const std::string& line, const ScreenChoices& choices) {
                if (terminal != nullptr) {
                  terminal->Rejected(line, choices);
                } else if (!line.empty()) {
                  platform::Warn("\"%s\" is not a button of this screen", line.c_str());
                }
              }),
      stop(run.Clock(), RestartTimeoutOf(run.options),
           {[this](std::uint64_t window) { watcher.RequestClose(window); },
            [this](platform::Point at) { watcher.Click(at); }}),
      stopSignals(stop),
      accessible(OpenAccessible(run, front, display)),
      observed(
          accessible ? static_cast<platform::Display&>(*accessible) : display,
          [this](platform::WindowHandle window, const platform::Surface& image) { watcher.Painted(window, image); }) {
  // A person at a terminal ends a wait for a device that never comes back by typing "close",
  // where a window would be closed from the desktop.
  if (front == FrontEnd::kTerminal) {
    answers.StopWaitingOnClose([this](std::uint64_t window) { watcher.RequestClose(window); });
  }
  if (readAnswers) watcher.Answer(&answers);
  watcher.StopOn(&stop);
}

// Starts reading the answers typed on standard input; where it has none, the answers are over
// at once.
std::unique_ptr<LineSource> StartReadingAnswers(const Run& run, WiredFrontEnd& wired) {
  AnswerQueue& answers = wired.answers;
  if (!run.surroundings.readAnswers) {
    answers.InputEnded();
    return nullptr;
  }
  const auto line = [&answers, echoes = wired.text.echoes](std::string text) {
    if (echoes != nullptr) echoes->InputEnded();
    answers.Typed(std::move(text));
  };
  const auto ended = [&answers] { answers.InputEnded(); };
  return run.surroundings.readAnswers(line, ended);
}

// Runs the updater's dialogs on `devices`, shown and answered through `wired`, and says how the
// run ended.
RunOutcome RunDialogs(Run& run, HidStack& devices, WiredFrontEnd& wired) {
  platform::WindowSystem windows(run.Clock(), wired.observed, &devices.System());
  wired.watcher.Watch(&windows);
  if (wired.accessible) wired.accessible->Watch(&windows);
  std::unique_ptr<LineSource> input = wired.readAnswers ? StartReadingAnswers(run, wired) : nullptr;
  CRirudUvarizaApp app(windows, devices.System(), run.surroundings.instanceFolder);
  app.SetSleepInhibitor(run.surroundings.sleepInhibitor);
  app.InitInstance();
  input.reset();  // it presses buttons through the window system
  wired.watcher.Watch(nullptr);
  if (wired.accessible) wired.accessible->Watch(nullptr);
  RunFacts facts = app.Facts();
  facts.waitEndedBy = wired.stop.WaitEndedBy();
  return RunOutcomeOf(facts);
}

// What the run leaves behind it: the history entry, the journal's, the reason on standard error
// and the result line; and the exit status.
int ConcludeRun(Run& run, const HidStack& devices, ScreenSink* report, RunOutcome outcome) {
  // A process ended by a signal leaves neither a history entry nor a result line.
  if (run.Ended()) return ExitCode(ExitStatusOf(outcome.result));
  // A replay the program left is a failed run, whatever the screens said.
  if (devices.replay && devices.replay->Diverged()) outcome.result = RunResult::kFailed;
  // A replayed session happened on somebody else's device: it has no place in this history.
  if (outcome.upgradeStarted && !devices.replay) RecordUpgrade(run, outcome);
  // Nor in the system's journal, where neither does a simulated device's failure: the journal is
  // where the user of a desktop finds why their device's upgrade failed.
  if (outcome.reason && run.surroundings.journal != nullptr && !devices.replay && run.options.simulate.empty()) {
    run.surroundings.journal->Send(FailureJournalEntry(*outcome.reason));
  }
  SayWhyItEnded(run, outcome);
  if (report) {
    report->Finish(outcome);
  } else if (run.options.json) {
    run.out << FormatResultLine(outcome) << std::endl;
  }
  return ExitCode(ExitStatusOf(outcome.result));
}

int RunWorkflow(Run& run) {
  const ProgramOptions& options = run.options;
  if (!options.screenshotsDir.empty()) {
    if (const std::string refused = ScreenshotWriter::CheckFolder(options.screenshotsDir); !refused.empty()) {
      platform::Warn("--screenshots: %s", refused.c_str());
      return ExitCode(ExitStatus::kBadUsage);
    }
  }

  // Devices go before the windows: the window system subscribes to their hotplug events and must
  // be gone before they are. They come before the display too, so that a wrong --device ends the
  // program before any window opens; nothing is opened or sent here.
  HidStack devices = OpenHidStack(options, run.Clock(), run.surroundings.devices);
  if (!devices.system) {
    platform::Warn("%s", devices.error.c_str());
    return ExitCode(devices.errorStatus);
  }
  FrontEnd front = ChooseFrontEnd(run);
  const std::unique_ptr<platform::Display> display = OpenDisplay(run, front);
  if (!display) return ExitCode(ExitStatus::kFailed);

  WiredFrontEnd wired(run, front, *display);
  const RunOutcome outcome = RunDialogs(run, devices, wired);
  return ConcludeRun(run, devices, wired.text.report.get(), outcome);
}

}  // namespace

int RunProgram(const ProgramOptions& options, ProgramSurroundings& surroundings) {
  Run run(options, surroundings);
  const WarningsTo warnings(Noting(run.said, StreamSink(run.err)));
  const SignalsFromTest signals(run);
  platform::SetDebugOutputEnabled(options.debug);
  int status = ExitCode(ExitStatus::kFailed);
  // A system at its limits (processes, memory) refuses a thread or an allocation: the run ends
  // with a message rather than an abort and a core. The transfer takes its thread and its signal
  // handling before its header, so nothing is sent when this happens.
  try {
    const std::optional<int> task = RunTask(run);
    status = task ? *task : RunWorkflow(run);
  } catch (const std::system_error& e) {
    platform::Warn("the system refused what the run needed: %s", e.what());
  } catch (const std::bad_alloc&) {
    platform::Warn("the system refused what the run needed: out of memory");
  }
  if (const int signal = run.endedBySignal.load(); signal != 0) return 128 + signal;
  return status;
}
