// rirud-uvariza: finds a supported keyboard or mouse, shows its firmware version and, when the
// user asks for it, upgrades the firmware. See UsageText() for the options.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ProgramOptions.h"
#include "app/ProgramRun.h"
#include "app/frontend/StandardInputReader.h"
#include "app/outcome/ExitStatus.h"
#include "engine/FirmwareVersion.h"
#include "localization/LanguageSelection.h"
#include "platform/Clock.h"
#include "platform/FirmwareVersion.h"
#include "platform/Format.h"
#include "platform/ProgramTexts.h"
#include "platform/QueuedOutput.h"
#include "platform/Resources.h"
#include "platform/StandardStreams.h"
#include "platform/TerminalSize.h"
#include "platform/TransferWindow.h"
#include "platform/Warning.h"
#include "platform/atspi/AtspiBridge.h"
#include "platform/graphics/PngReader.h"
#include "platform/journal/SystemdJournal.h"
#include "platform/logind/LogindSleepInhibitor.h"
#include "platform/sdl/SdlDisplay.h"

namespace {

// The program's version comes from the build (the project's version); the firmware's from the
// package it carries.
std::string ProgramVersion() {
  return platform::Format(_("rirud-uvariza %s (carries firmware %s)"), RIRUD_PROGRAM_VERSION,
                          platform::VersionText(kPackageVersion).c_str());
}

constexpr int kIconResource = 128;  // the 128-pixel icon, "PNG" in resources.list

// The windows' class and icon, for the desktop: the desktop entry's id and the package's icon.
platform::WindowIdentity ProgramIdentity() {
  platform::WindowIdentity identity;
  identity.appId = RIRUD_APP_ID;
  if (const auto png = platform::FindResource("PNG", kIconResource)) {
    if (auto icon = platform::DecodePng(*png)) identity.icon = std::move(*icon);
  }
  return identity;
}

std::unique_ptr<platform::Display> OpenSdlDisplay(const ProgramOptions& options, std::string& error) {
  auto sdl = std::make_unique<platform::SdlDisplay>(options.scale, ProgramIdentity());
  if (!sdl->Start(&error)) return nullptr;
  return sdl;
}

// The accessibility bus serves the window while the program runs; without one, its thread ends.
std::unique_ptr<platform::AccessibilityBridge> OpenAccessibilityBus(AccessibleDisplay::Press press) {
  return std::make_unique<platform::AtspiBridge>("rirud-uvariza", std::move(press));
}

std::unique_ptr<LineSource> ReadStandardInput(std::function<void(std::string)> line, std::function<void()> ended) {
  return std::make_unique<StandardInputReader>(std::move(line), std::move(ended));
}

// Standard output's terminal: its width from the kernel (then COLUMNS, then 80), escapes as TERM
// allows.
TerminalTraits StandardOutputTerminal() {
  return {platform::TerminalColumns(STDOUT_FILENO), platform::TerminalTakesEscapes(std::getenv("TERM"))};
}

// How long a signal held back during the transfer waits, once the verdict is on screen, for
// what was printed before it to be written.
constexpr std::chrono::seconds kOutputBeforeSignal{5};

// Printing is all --list, --check, --history, --help and --version do: when their output could
// not be written, they failed. A run of the updater keeps the status of what happened to the
// device.
int StatusWithOutput(int status, const std::string& outputFailure, bool printingIsAll) {
  if (outputFailure.empty()) return status;
  if (printingIsAll) {
    platform::Warn("standard output could not be written: %s", outputFailure.c_str());
    return ExitCode(ExitStatus::kFailed);
  }
  platform::Warn("standard output could not be written: %s; the exit status (%d) is the run's own",
                 outputFailure.c_str(), status);
  return status;
}

int PrintText(std::string_view text) {
  platform::QueuedOutput output(STDOUT_FILENO);
  output.Stream() << text;
  return StatusWithOutput(0, output.Finish(), true);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing can be said when even /dev/null is missing: there may be no standard error.
  if (!platform::OpenClosedStandardStreams()) return ExitCode(ExitStatus::kFailed);
  platform::TransferWindow::IgnoreBrokenPipes();
  platform::SelectProgramTexts(ProgramTextsLanguage(), platform::LocaleDirBeside(RIRUD_LOCALE_DIR));
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedOptions parsed = ParseProgramOptions(args);
  if (!parsed.error.empty()) {
    platform::Warn("%s", parsed.error.c_str());
    std::fputs(UsageText().c_str(), stderr);
    return ExitCode(ExitStatus::kBadUsage);
  }
  if (parsed.options.help) return PrintText(UsageText());
  if (parsed.options.version) return PrintText(ProgramVersion() + '\n');
  platform::RealClock clock;
  platform::LogindSleepInhibitor sleepInhibitor;
  platform::SystemdJournal journal;
  // Everything the run prints goes through this, so that a reader that does not keep up never
  // holds a screen, and with it the transfer.
  platform::QueuedOutput output(STDOUT_FILENO);
  platform::TransferWindow::BeforeActing([&output] { output.Drain(kOutputBeforeSignal); });
  ProgramSurroundings surroundings{.clock = clock,
                                   .out = output.Stream(),
                                   .err = std::cerr,
                                   .devices = nullptr,
                                   .openDesktop = OpenSdlDisplay,
                                   .openHeadless = {},
                                   .readAnswers = ReadStandardInput,
                                   .inputIsTerminal = isatty(STDIN_FILENO) != 0,
                                   .outputIsTerminal = isatty(STDOUT_FILENO) != 0,
                                   .errorIsTerminal = platform::SameTerminal(STDOUT_FILENO, STDERR_FILENO),
                                   .terminalTraits = StandardOutputTerminal,
                                   .terminalResizes = platform::TerminalResizes,
                                   .historyFile = std::nullopt,
                                   .sleepInhibitor = &sleepInhibitor,
                                   .instanceFolder = {},
                                   .signalsFromTest = false,
                                   .journal = &journal,
                                   .openAccessibility = OpenAccessibilityBus};
  const int status = RunProgram(parsed.options, surroundings);
  platform::TransferWindow::BeforeActing({});
  const ProgramOptions& o = parsed.options;
  return StatusWithOutput(status, output.Finish(), o.list || o.check || o.history);
}
