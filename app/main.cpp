// rirud-uvariza: finds a supported keyboard or mouse, shows its firmware version and, when the
// user asks for it, upgrades the firmware. See UsageText() for the options.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/CRirudUvarizaApp.h"
#include "app/ProgramOptions.h"
#include "app/frontend/ObservedDisplay.h"
#include "app/frontend/ScreenReport.h"
#include "app/frontend/ScreenWatcher.h"
#include "app/frontend/StandardInputReader.h"
#include "app/frontend/TerminalReport.h"
#include "app/hidstack/HidStack.h"
#include "app/outcome/ExitStatus.h"
#include "app/outcome/ResultLine.h"
#include "app/outcome/RunOutcome.h"
#include "app/tasks/DeviceChoice.h"
#include "app/tasks/DeviceList.h"
#include "app/tasks/HistoryLog.h"
#include "app/tasks/VersionCheck.h"
#include "engine/FirmwareVersion.h"
#include "localization/LanguageSelection.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Resources.h"
#include "platform/SingleInstance.h"
#include "platform/TransferWindow.h"
#include "platform/Warning.h"
#include "platform/graphics/PngReader.h"
#include "platform/headless/HeadlessDisplay.h"
#include "platform/logind/LogindSleepInhibitor.h"
#include "platform/sdl/SdlDisplay.h"
#include "platform/windowing/WindowSystem.h"

namespace {

constexpr int kIconResource = 128;  // the 128-pixel icon, "PNG" in resources.list

// The program's version comes from the build (the project's version); the firmware's from the
// package it carries.
std::string ProgramVersion() {
  const FirmwareVersion& firmware = kPackageVersion;
  return std::string("rirud-uvariza ") + RIRUD_PROGRAM_VERSION + " (carries firmware " + std::to_string(firmware[0]) +
         "." + std::to_string(firmware[1]) + "." + std::to_string(firmware[2]) + ")";
}

HistoryKind HistoryKindOf(const ProgramOptions& options) {
  return options.simulate ? HistoryKind::Simulated : HistoryKind::Device;
}

// An upgrade that got as far as the transfer header goes into the history. A history that
// cannot be written is reported and otherwise ignored: the upgrade has happened either way.
void RecordUpgrade(const ProgramOptions& options, const RunOutcome& outcome) {
  const HistoryLog log(HistoryLog::DefaultFile(HistoryKindOf(options)));
  if (log.File().empty()) {
    platform::Warn("no home folder known: the upgrade is not recorded in the history");
    return;
  }
  const std::string error = log.Append({std::chrono::system_clock::now(), outcome, ExitStatusOf(outcome.result)});
  if (!error.empty()) platform::Warn("the upgrade is not recorded in the history: %s", error.c_str());
}

// The windows' class and icon, for the desktop: the desktop entry's id and the package's icon.
platform::WindowIdentity ProgramIdentity() {
  platform::WindowIdentity identity;
  identity.appId = RIRUD_APP_ID;
  if (const auto png = platform::FindResource("PNG", kIconResource)) {
    if (auto icon = platform::DecodePng(*png)) identity.icon = std::move(*icon);
  }
  return identity;
}

int ListDevices(const ProgramOptions& options, HidStack& devices) {
  const std::vector<SupportedInterface> present = ListSupportedInterfaces(devices.Machine());
  for (const SupportedInterface& device : present) {
    // The simulated devices have no nodes in the file system; they always open.
    const int accessError = options.simulate ? 0 : NodeAccessError(device.info.path);
    std::cout << FormatListedDevice(device, accessError, options.json) << '\n';
  }
  std::cout.flush();
  if (present.empty() && !options.json) platform::Warn("no supported keyboard or mouse is connected");
  return ExitCode(present.empty() ? ExitStatus::kNoDevice : ExitStatus::kUpgraded);
}

// Detection talks to the device, so --check too waits its turn behind a running updater.
int CheckVersion(const ProgramOptions& options, HidStack& devices, platform::Clock& clock) {
  auto claim = platform::SingleInstance::Claim([] {});
  if (claim.outcome != platform::SingleInstance::Outcome::First) {
    platform::Warn("another rirud-uvariza is running; nothing was sent to the device");
    return ExitCode(ExitStatus::kBusy);
  }
  BuildLanguageSlots();
  SelectLanguage();
  return RunVersionCheck(devices.System(), clock, options.json, std::cout);
}

// The tasks that end without a window: --history, --list and --check.
std::optional<int> RunTask(const ProgramOptions& options, platform::Clock& clock) {
  if (options.history) {
    return PrintHistory(HistoryLog(HistoryLog::DefaultFile(HistoryKindOf(options))), options.json, std::cout,
                        std::cerr);
  }
  if (!options.list && !options.check) return std::nullopt;
  HidStack devices = OpenHidStack(options, clock);
  if (!devices.system) {
    platform::Warn("%s", devices.error.c_str());
    return ExitCode(devices.errorStatus);
  }
  return options.list ? ListDevices(options, devices) : CheckVersion(options, devices, clock);
}

// How the screens reach the user.
enum class FrontEnd {
  kWindow,    // a window on the desktop
  kJson,      // JSON lines for scripts
  kTerminal,  // plain text for a person at a terminal
};

FrontEnd ChooseFrontEnd(const ProgramOptions& options) {
  if (!options.headless) return FrontEnd::kWindow;
  return options.json || isatty(STDOUT_FILENO) == 0 ? FrontEnd::kJson : FrontEnd::kTerminal;
}

int Run(const ProgramOptions& options) {
  platform::SetDebugOutputEnabled(options.debug);
  platform::RealClock clock;
  if (const std::optional<int> status = RunTask(options, clock)) return *status;

  if (!options.screenshotsDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.screenshotsDir, error);
    if (error) {
      platform::Warn("cannot create %s: %s", options.screenshotsDir.c_str(), error.message().c_str());
      return ExitCode(ExitStatus::kFailed);
    }
  }

  // Devices go before the windows: the window system subscribes to their hotplug events and must
  // be gone before they are. They come before the display too, so that a wrong --device ends the
  // program before any window opens; nothing is opened or sent here.
  HidStack devices = OpenHidStack(options, clock);
  if (!devices.system) {
    platform::Warn("%s", devices.error.c_str());
    return ExitCode(devices.errorStatus);
  }

  FrontEnd front = ChooseFrontEnd(options);
  std::unique_ptr<platform::SdlDisplay> sdl;
  if (front == FrontEnd::kWindow) {
    sdl = std::make_unique<platform::SdlDisplay>(options.scale, ProgramIdentity());
    std::string error;
    if (!sdl->Start(&error)) {
      sdl.reset();
      if (options.json || isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        // Nobody could answer the screens: end before any device is touched.
        platform::Warn("no screen to show the updater on: %s", error.c_str());
        platform::Warn("run it from a desktop session, or with --headless");
        return ExitCode(ExitStatus::kFailed);
      }
      platform::Warn("no screen to show the updater on (%s); using this terminal", error.c_str());
      front = FrontEnd::kTerminal;
    }
  }
  std::unique_ptr<platform::HeadlessDisplay> headless;
  platform::Display* display = sdl.get();
  if (!sdl) {
    headless = std::make_unique<platform::HeadlessDisplay>(clock);
    headless->SetScale(options.scale);
    display = headless.get();
  }

  // Without a window, answers come on standard input; --yes answers by itself.
  const bool readAnswers = front != FrontEnd::kWindow && !options.yes;
  std::unique_ptr<ScreenSink> report;
  TerminalReport* terminal = nullptr;
  if (front == FrontEnd::kJson) {
    report = std::make_unique<ScreenReport>(std::cout);
  } else if (front == FrontEnd::kTerminal) {
    auto text = std::make_unique<TerminalReport>(std::cout, clock, readAnswers);
    terminal = text.get();
    report = std::move(text);
  }
  ScreenWatcher watcher({report.get(), options.screenshotsDir, options.yes});
  AnswerQueue answers([&watcher](platform::Point at) { watcher.Click(at); },
                      [terminal](const std::string& line, const ScreenChoices& choices) {
                        if (terminal != nullptr) {
                          terminal->Rejected(line, choices);
                        } else if (!line.empty()) {
                          platform::Warn("\"%s\" is not a button of this screen", line.c_str());
                        }
                      });
  // A person at a terminal ends a wait for a device that never comes back by typing "close",
  // where a window would be closed from the desktop.
  if (front == FrontEnd::kTerminal) {
    answers.StopWaitingOnClose([&watcher](std::uint64_t window) { watcher.RequestClose(window); });
  }
  if (readAnswers) watcher.Answer(&answers);
  ObservedDisplay observed(*display, [&watcher](platform::WindowHandle window, const platform::Surface& image) {
    watcher.Painted(window, image);
  });

  platform::LogindSleepInhibitor sleepInhibitor;
  RunOutcome outcome;
  bool transferStarted = false;
  {
    platform::WindowSystem windows(clock, observed, &devices.System());
    watcher.Watch(&windows);
    std::optional<StandardInputReader> input;
    if (readAnswers) {
      input.emplace([&answers](std::string line) { answers.Typed(std::move(line)); },
                    [&answers] { answers.InputEnded(); });
    }
    CRirudUvarizaApp app(windows, devices.System());
    app.SetSleepInhibitor(&sleepInhibitor);
    app.InitInstance();
    input.reset();  // it presses buttons through the window system
    watcher.Watch(nullptr);
    outcome = app.Outcome();
    transferStarted = app.TransferStarted();
  }
  // A replay the program left is a failed run, whatever the screens said.
  if (devices.replay && devices.replay->Diverged()) outcome.result = RunResult::kFailed;
  // A replayed session happened on somebody else's device: it has no place in this history.
  if (transferStarted && !devices.replay) RecordUpgrade(options, outcome);
  if (report) {
    report->Finish(outcome);
  } else if (options.json) {
    std::cout << FormatResultLine(outcome) << std::endl;
  }
  return ExitCode(ExitStatusOf(outcome.result));
}

}  // namespace

int main(int argc, char** argv) {
  platform::TransferWindow::IgnoreBrokenPipes();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedOptions parsed = ParseProgramOptions(args);
  if (!parsed.error.empty()) {
    platform::Warn("%s", parsed.error.c_str());
    std::fprintf(stderr, "%.*s", static_cast<int>(UsageText().size()), UsageText().data());
    return ExitCode(ExitStatus::kBadUsage);
  }
  if (parsed.options.help) {
    std::cout << UsageText();
    return 0;
  }
  if (parsed.options.version) {
    std::cout << ProgramVersion() << '\n';
    return 0;
  }
  return Run(parsed.options);
}
