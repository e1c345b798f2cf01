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
#include "app/ObservedDisplay.h"
#include "app/ProgramOptions.h"
#include "app/ResultLine.h"
#include "app/ScreenReport.h"
#include "app/ScreenWatcher.h"
#include "app/StandardInputReader.h"
#include "app/TerminalReport.h"
#include "app/TracingHidSystem.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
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

// The machine's HID interfaces, or a machine with one simulated device plugged in.
struct Devices {
  std::unique_ptr<platform::SimulatedHidSystem> simulated;
  std::unique_ptr<platform::LinuxHidSystem> linux;
  std::unique_ptr<TracingHidSystem> tracing;

  platform::HidSystem& System() {
    if (tracing) return *tracing;
    if (simulated) return *simulated;
    return *linux;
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
  if (options.debug) {
    platform::HidSystem& inner = devices.simulated ? static_cast<platform::HidSystem&>(*devices.simulated)
                                                   : *devices.linux;
    devices.tracing = std::make_unique<TracingHidSystem>(inner);
  }
  return devices;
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
  if (!options.screenshotsDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.screenshotsDir, error);
    if (error) {
      std::fprintf(stderr, "rirud-uvariza: cannot create %s: %s\n", options.screenshotsDir.c_str(),
                   error.message().c_str());
      return 1;
    }
  }

  platform::RealClock clock;
  FrontEnd front = ChooseFrontEnd(options);
  std::unique_ptr<platform::SdlDisplay> sdl;
  if (front == FrontEnd::kWindow) {
    sdl = std::make_unique<platform::SdlDisplay>();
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
    display = headless.get();
  }

  std::unique_ptr<ScreenSink> report;
  TerminalReport* terminal = nullptr;
  if (front == FrontEnd::kJson) {
    report = std::make_unique<ScreenReport>(std::cout);
  } else if (front == FrontEnd::kTerminal) {
    auto text = std::make_unique<TerminalReport>(std::cout, clock);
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
  // Without a window, answers come on standard input; --yes answers by itself.
  const bool readAnswers = front != FrontEnd::kWindow && !options.yes;
  if (readAnswers) watcher.Answer(&answers);
  ObservedDisplay observed(*display, [&watcher](platform::WindowHandle window, const platform::Surface& image) {
    watcher.Painted(window, image);
  });

  // Devices go after the display and before the windows: the window system subscribes to their
  // hotplug events and must be gone before they are.
  Devices devices = OpenDevices(options, clock);
  RunOutcome outcome;
  {
    platform::WindowSystem windows(clock, observed, &devices.System());
    watcher.Watch(&windows);
    std::optional<StandardInputReader> input;
    if (readAnswers) {
      input.emplace([&answers](std::string line) { answers.Typed(std::move(line)); },
                    [&answers] { answers.InputEnded(); });
    }
    CRirudUvarizaApp app(windows, devices.System());
    app.InitInstance();
    input.reset();  // it presses buttons through the window system
    watcher.Watch(nullptr);
    // Facts about the device found beside the workflow (no access, held by another updater) go
    // into the RunFacts given here.
    outcome = app.Outcome();
  }
  if (report) {
    report->Finish(outcome);
  } else if (options.json) {
    std::cout << FormatResultLine(outcome) << std::endl;
  }
  return ExitCode(ExitStatusOf(outcome.result));
}

}  // namespace

int main(int argc, char** argv) {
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
    std::cout << kProgramVersion << '\n';
    return 0;
  }
  return Run(parsed.options);
}
