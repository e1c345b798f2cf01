// rirud-uvariza: finds a supported keyboard or mouse, shows its firmware version and, when the
// user asks for it, upgrades the firmware. See UsageText() for the options.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/CRirudUvarizaApp.h"
#include "app/CRirudUvarizaDlg.h"
#include "app/DeviceChoice.h"
#include "app/DeviceList.h"
#include "app/HistoryLog.h"
#include "app/ObservedDisplay.h"
#include "app/ProgramOptions.h"
#include "app/RunOutcome.h"
#include "app/ScreenWatcher.h"
#include "app/TracingHidSystem.h"
#include "app/VersionCheck.h"
#include "localization/LanguageSelection.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/SingleInstance.h"
#include "platform/windowing/WindowSystem.h"
#include "platform/headless/HeadlessDisplay.h"
#include "platform/linux/LinuxHidSystem.h"
#include "platform/sdl/SdlDisplay.h"
#include "platform/sim/SimulatedHidSystem.h"

namespace {

constexpr char kProgramVersion[] = "rirud-uvariza 1.0.0 (carries firmware 6.0.0)";

platform::SimulatedDeviceConfig DeviceConfig(const SimulatedDeviceOptions& o) {
  platform::SimulatedDeviceConfig config;
  config.group = o.groupB ? platform::SimulatedGroup::B : platform::SimulatedGroup::A;
  config.productId = o.productId;
  config.firmware = {o.version[0], o.version[1], o.version[2]};
  config.modelCode = o.modelCode;
  config.versionAfterUpgrade = {o.newVersion[0], o.newVersion[1], o.newVersion[2]};
  config.restartMs = o.restartMs;
  return config;
}

// The machine's HID interfaces, or a machine with one simulated device plugged in; narrowed to
// the device --device names, and traced with --debug.
struct Devices {
  std::unique_ptr<platform::SimulatedHidSystem> simulated;
  std::unique_ptr<platform::LinuxHidSystem> linux;
  std::unique_ptr<ChosenDeviceHidSystem> chosen;
  std::unique_ptr<TracingHidSystem> tracing;
  std::string error;  // --device names no supported device: bad usage

  platform::HidSystem& Machine() {
    if (simulated) return *simulated;
    return *linux;
  }
  platform::HidSystem& System() {
    if (tracing) return *tracing;
    if (chosen) return *chosen;
    return Machine();
  }
};

Devices OpenDevices(const ProgramOptions& options, platform::Clock& clock) {
  Devices devices;
  if (options.simulate) {
    devices.simulated = std::make_unique<platform::SimulatedHidSystem>(clock);
    devices.simulated->Plug(DeviceConfig(*options.simulate));
  } else {
    devices.linux = std::make_unique<platform::LinuxHidSystem>();
  }
  if (!options.devicePath.empty()) {
    ResolvedDevice resolved = ResolveDevice(devices.Machine(), options.devicePath);
    if (resolved.path.empty()) {
      devices.error = std::move(resolved.error);
      return devices;
    }
    devices.chosen = std::make_unique<ChosenDeviceHidSystem>(devices.Machine(), resolved.path);
  }
  if (options.debug) devices.tracing = std::make_unique<TracingHidSystem>(devices.chosen ? *devices.chosen : devices.Machine());
  return devices;
}

HistoryKind HistoryKindOf(const ProgramOptions& options) {
  return options.simulate ? HistoryKind::Simulated : HistoryKind::Device;
}

// How the run ended, as far as the history and the no-access status need it. The program's
// complete result (for every exit status and the result line) is computed elsewhere; this
// function is the one place to replace by it.
RunOutcome MinimalRunOutcome(const CRirudUvarizaDlg& run) {
  RunOutcome outcome;
  if (run.accessProblem) {
    outcome.result = RunResult::kNoAccess;
  } else if (run.transferStarted) {
    outcome.result = run.UpgradeSucceeded() ? RunResult::kUpgraded : RunResult::kFailed;
  } else if (run.firstVersionSet) {
    outcome.result = run.expectedVersion > run.firstVersion ? RunResult::kDeclined : RunResult::kUpToDate;
  } else {
    outcome.result = run.detected ? RunResult::kFailed : RunResult::kNotFound;
  }
  if (run.detected) {
    outcome.device = DeviceSummary{run.detected->group == DeviceGroup::B, run.detected->productId,
                                   run.detected->path, run.deviceInfo[3], run.firstVersion};
  }
  outcome.newVersion = run.VersionAfterUpgrade();
  return outcome;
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
  if (!devices.error.empty()) {
    std::fprintf(stderr, "rirud-uvariza: %s\n", devices.error.c_str());
    return ExitCode(ExitStatus::kBadUsage);
  }
  return options.list ? ListDevices(options, devices) : CheckVersion(options, devices, clock);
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
      return 1;
    }
  }

  // Devices go before the windows: the window system subscribes to their hotplug events and must
  // be gone before they are. They come before the display too, so that a wrong --device ends the
  // program before any window opens.
  Devices devices = OpenDevices(options, clock);
  if (!devices.error.empty()) {
    std::fprintf(stderr, "rirud-uvariza: %s\n", devices.error.c_str());
    return ExitCode(ExitStatus::kBadUsage);
  }

  std::unique_ptr<platform::HeadlessDisplay> headless;
  std::unique_ptr<platform::SdlDisplay> sdl;
  platform::Display* display = nullptr;
  if (options.headless) {
    headless = std::make_unique<platform::HeadlessDisplay>(clock);
    display = headless.get();
  } else {
    sdl = std::make_unique<platform::SdlDisplay>();
    std::string error;
    if (!sdl->Start(&error)) {
      std::fprintf(stderr, "rirud-uvariza: no screen to show the updater on: %s\n"
                           "rirud-uvariza: run it from a desktop session, or with --headless\n",
                   error.c_str());
      return 1;
    }
    display = sdl.get();
  }

  ScreenWatcher watcher({options.headless ? &std::cout : nullptr, options.screenshotsDir, options.yes});
  ObservedDisplay observed(*display, [&watcher](platform::WindowHandle window, const platform::Surface& image) {
    watcher.Painted(window, image);
  });

  bool turnedAway = false;
  std::optional<RunOutcome> outcome;
  {
    platform::WindowSystem windows(clock, observed, &devices.System());
    watcher.Watch(&windows);
    CRirudUvarizaApp app(windows, devices.System());
    app.onWorkflowEnded = [&](const CRirudUvarizaDlg& run) {
      outcome = MinimalRunOutcome(run);
      if (run.transferStarted) RecordUpgrade(options, *outcome);
    };
    app.InitInstance();
    turnedAway = app.TurnedAwayByOtherInstance();
    watcher.Watch(nullptr);
  }
  if (turnedAway) return 1;
  return outcome && outcome->result == RunResult::kNoAccess ? ExitCode(ExitStatus::kNoAccess) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedOptions parsed = ParseProgramOptions(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "rirud-uvariza: %s\n%.*s", parsed.error.c_str(), static_cast<int>(UsageText().size()),
                 UsageText().data());
    return 2;
  }
  if (parsed.options.help) {
    std::cout << UsageText();
    return 0;
  }
  if (parsed.options.version) {
    std::cout << kProgramVersion << '\n';
    return 0;
  }
  return Run(parsed.options);
}
