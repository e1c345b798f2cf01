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
#include "app/DeviceChoice.h"
#include "app/DeviceList.h"
#include "app/ExitStatus.h"
#include "app/HistoryLog.h"
#include "app/ObservedDisplay.h"
#include "app/ProgramOptions.h"
#include "app/ResultLine.h"
#include "app/RunOutcome.h"
#include "app/ScreenReport.h"
#include "app/ScreenWatcher.h"
#include "app/StandardInputReader.h"
#include "app/TerminalReport.h"
#include "app/TracingHidSystem.h"
#include "engine/FirmwareVersion.h"
#include "app/VersionCheck.h"
#include "localization/LanguageSelection.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/SingleInstance.h"
#include "platform/TransferWindow.h"
#include "platform/windowing/WindowSystem.h"
#include "platform/headless/HeadlessDisplay.h"
#include "platform/linux/LinuxHidSystem.h"
#include "platform/logind/LogindSleepInhibitor.h"
#include "platform/sdl/SdlDisplay.h"
#include "platform/recording/RecordingHidSystem.h"
#include "platform/recording/ReplayHidSystem.h"
#include "platform/sim/SimulatedHidSystem.h"
#include "hid/DeviceGroups.h"

namespace {

// The program's version comes from the build (the project's version); the firmware's from the
// package it carries.
std::string ProgramVersion() {
  const FirmwareVersion& firmware = kPackageVersion;
  return std::string("rirud-uvariza ") + RIRUD_PROGRAM_VERSION + " (carries firmware " +
         std::to_string(firmware[0]) + "." + std::to_string(firmware[1]) + "." + std::to_string(firmware[2]) + ")";
}

platform::SimulatedDeviceConfig DeviceConfig(const SimulatedDeviceOptions& o) {
  platform::SimulatedDeviceConfig config;
  config.group = o.groupB ? platform::SimulatedGroup::B : platform::SimulatedGroup::A;
  config.productId = o.productId;
  config.firmware = {o.version[0], o.version[1], o.version[2]};
  config.modelCode = o.modelCode;
  config.versionAfterUpgrade = {o.newVersion[0], o.newVersion[1], o.newVersion[2]};
  config.restartMs = o.restartMs;
  config.faults.removeAtBlock = o.removeAtBlock;
  switch (o.fault) {
    case SimulatedFault::kNone: break;
    case SimulatedFault::kSilent: config.faults.noResponse = true; break;
    case SimulatedFault::kTransferError:
      config.faults.writeFailure = {EIO, platform::kForever, /*fromCommand=*/9, /*fromBlock=*/100};
      break;
    case SimulatedFault::kOldVersion: config.faults.comesBackWithOldVersion = true; break;
    case SimulatedFault::kNeverBack: config.faults.neverComesBack = true; break;
  }
  return config;
}

// The machine's HID interfaces, a machine with one simulated device plugged in, or a recorded
// session; narrowed to the device --device names, recorded with --record and traced with
// --debug on the way (each wrapper after what it wraps).
struct Devices {
  std::unique_ptr<platform::SimulatedHidSystem> simulated;
  std::unique_ptr<platform::LinuxHidSystem> linux;
  std::unique_ptr<platform::ReplayHidSystem> replay;
  std::unique_ptr<ChosenDeviceHidSystem> chosen;
  std::unique_ptr<platform::RecordingHidSystem> recording;
  std::unique_ptr<TracingHidSystem> tracing;
  platform::HidSystem* machine = nullptr;  // the innermost: hardware, simulation or recording
  platform::HidSystem* system = nullptr;   // the outermost of the above; null after an error
  std::string error;                       // why there is no system
  ExitStatus errorStatus = ExitStatus::kFailed;

  platform::HidSystem& Machine() { return *machine; }
  platform::HidSystem& System() { return *system; }
};

// Null devices.system and a message in devices.error when the recording cannot be read or
// written, or --device names no supported device.
Devices OpenDevices(const ProgramOptions& options, platform::Clock& clock) {
  Devices devices;
  if (!options.replayFile.empty()) {
    devices.replay = platform::ReplayHidSystem::Load(options.replayFile, clock, devices.error);
    if (!devices.replay) return devices;
    devices.system = devices.replay.get();
  } else if (options.simulate) {
    devices.simulated = std::make_unique<platform::SimulatedHidSystem>(clock);
    devices.simulated->Plug(DeviceConfig(*options.simulate));
    devices.system = devices.simulated.get();
  } else {
    devices.linux = std::make_unique<platform::LinuxHidSystem>();
    devices.system = devices.linux.get();
  }
  devices.machine = devices.system;
  if (!options.devicePath.empty()) {
    ResolvedDevice resolved = ResolveDevice(devices.Machine(), options.devicePath);
    if (resolved.path.empty()) {
      devices.error = std::move(resolved.error);
      devices.errorStatus = ExitStatus::kBadUsage;
      devices.system = nullptr;
      return devices;
    }
    devices.chosen = std::make_unique<ChosenDeviceHidSystem>(devices.Machine(), resolved.path);
    devices.system = devices.chosen.get();
  }
  if (!options.recordFile.empty()) {
    std::error_code ignored;
    if (devices.replay && std::filesystem::equivalent(options.recordFile, options.replayFile, ignored)) {
      devices.error = "--record would overwrite the recording that --replay reads: " + options.recordFile;
      devices.system = nullptr;
      return devices;
    }
    devices.recording = platform::RecordingHidSystem::Create(*devices.system, clock, options.recordFile,
                                                             kSupportedVendorId, devices.error);
    devices.system = devices.recording.get();
    if (!devices.system) return devices;
  }
  if (options.debug) {
    devices.tracing = std::make_unique<TracingHidSystem>(*devices.system);
    devices.system = devices.tracing.get();
  }
  return devices;
}

HistoryKind HistoryKindOf(const ProgramOptions& options) {
  return options.simulate ? HistoryKind::Simulated : HistoryKind::Device;
}

// An upgrade that got as far as the transfer header goes into the history. A history that
// cannot be written is reported and otherwise ignored: the upgrade has happened either way.
void RecordUpgrade(const ProgramOptions& options, const RunOutcome& outcome) {
  const HistoryLog log(HistoryLog::DefaultFile(HistoryKindOf(options)));
  if (log.File().empty()) {
    std::fprintf(stderr, "rirud-uvariza: no home folder known: the upgrade is not recorded in the history\n");
    return;
  }
  const std::string error = log.Append({std::chrono::system_clock::now(), outcome, ExitStatusOf(outcome.result)});
  if (!error.empty()) std::fprintf(stderr, "rirud-uvariza: the upgrade is not recorded in the history: %s\n", error.c_str());
}

int ListDevices(const ProgramOptions& options, Devices& devices) {
  const std::vector<SupportedInterface> present = ListSupportedInterfaces(devices.Machine());
  for (const SupportedInterface& device : present) {
    // The simulated devices have no nodes in the file system; they always open.
    const int accessError = options.simulate ? 0 : NodeAccessError(device.info.path);
    std::cout << FormatListedDevice(device, accessError, options.json) << '\n';
  }
  std::cout.flush();
  if (present.empty() && !options.json) std::fprintf(stderr, "rirud-uvariza: no supported keyboard or mouse is connected\n");
  return ExitCode(present.empty() ? ExitStatus::kNoDevice : ExitStatus::kUpgraded);
}

// Detection talks to the device, so --check too waits its turn behind a running updater.
int CheckVersion(const ProgramOptions& options, Devices& devices, platform::Clock& clock) {
  auto claim = platform::SingleInstance::Claim([] {});
  if (claim.outcome != platform::SingleInstance::Outcome::First) {
    std::fprintf(stderr, "rirud-uvariza: another rirud-uvariza is running; nothing was sent to the device\n");
    return ExitCode(ExitStatus::kBusy);
  }
  BuildLanguageSlots();
  SelectLanguage();
  return RunVersionCheck(devices.System(), clock, options.json, std::cout);
}

// The tasks that end without a window: --history, --list and --check.
std::optional<int> RunTask(const ProgramOptions& options, platform::Clock& clock) {
  if (options.history) {
    return PrintHistory(HistoryLog(HistoryLog::DefaultFile(HistoryKindOf(options))), options.json, std::cout, std::cerr);
  }
  if (!options.list && !options.check) return std::nullopt;
  Devices devices = OpenDevices(options, clock);
  if (!devices.system) {
    std::fprintf(stderr, "rirud-uvariza: %s\n", devices.error.c_str());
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
      std::fprintf(stderr, "rirud-uvariza: cannot create %s: %s\n", options.screenshotsDir.c_str(),
                   error.message().c_str());
      return ExitCode(ExitStatus::kFailed);
    }
  }

  // Devices go before the windows: the window system subscribes to their hotplug events and must
  // be gone before they are. They come before the display too, so that a wrong --device ends the
  // program before any window opens; nothing is opened or sent here.
  Devices devices = OpenDevices(options, clock);
  if (!devices.system) {
    std::fprintf(stderr, "rirud-uvariza: %s\n", devices.error.c_str());
    return ExitCode(devices.errorStatus);
  }

  FrontEnd front = ChooseFrontEnd(options);
  std::unique_ptr<platform::SdlDisplay> sdl;
  if (front == FrontEnd::kWindow) {
    sdl = std::make_unique<platform::SdlDisplay>(options.scale);
    std::string error;
    if (!sdl->Start(&error)) {
      sdl.reset();
      if (options.json || isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
        // Nobody could answer the screens: end before any device is touched.
        std::fprintf(stderr, "rirud-uvariza: no screen to show the updater on: %s\n"
                             "rirud-uvariza: run it from a desktop session, or with --headless\n",
                     error.c_str());
        return ExitCode(ExitStatus::kFailed);
      }
      std::fprintf(stderr, "rirud-uvariza: no screen to show the updater on (%s); using this terminal\n",
                   error.c_str());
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
                          std::fprintf(stderr, "rirud-uvariza: \"%s\" is not a button of this screen\n", line.c_str());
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
    std::fprintf(stderr, "rirud-uvariza: %s\n%.*s", parsed.error.c_str(), static_cast<int>(UsageText().size()),
                 UsageText().data());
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
