// rirud-uvariza: finds a supported keyboard or mouse, shows its firmware version and, when the
// user asks for it, upgrades the firmware. See UsageText() for the options.

#include <unistd.h>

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
#include "platform/TerminalSize.h"
#include "platform/TransferWindow.h"
#include "platform/Warning.h"
#include "platform/logind/LogindSleepInhibitor.h"
#include "platform/sdl/SdlDisplay.h"

namespace {

// The program's version comes from the build (the project's version); the firmware's from the
// package it carries.
std::string ProgramVersion() {
  return platform::Format(_("rirud-uvariza %s (carries firmware %s)"), RIRUD_PROGRAM_VERSION,
                          platform::VersionText(kPackageVersion).c_str());
}

std::unique_ptr<platform::Display> OpenSdlDisplay(const ProgramOptions& options, std::string& error) {
  auto sdl = std::make_unique<platform::SdlDisplay>(options.scale);
  if (!sdl->Start(&error)) return nullptr;
  return sdl;
}

std::unique_ptr<LineSource> ReadStandardInput(std::function<void(std::string)> line, std::function<void()> ended) {
  return std::make_unique<StandardInputReader>(std::move(line), std::move(ended));
}

// Standard output's terminal: its width from the kernel (then COLUMNS, then 80), escapes as TERM
// allows.
TerminalTraits StandardOutputTerminal() {
  return {platform::TerminalColumns(STDOUT_FILENO), platform::TerminalTakesEscapes(std::getenv("TERM"))};
}

}  // namespace

int main(int argc, char** argv) {
  platform::TransferWindow::IgnoreBrokenPipes();
  platform::SelectProgramTexts(ProgramTextsLanguage(), platform::LocaleDirBeside(RIRUD_LOCALE_DIR));
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedOptions parsed = ParseProgramOptions(args);
  if (!parsed.error.empty()) {
    platform::Warn("%s", parsed.error.c_str());
    std::fputs(UsageText().c_str(), stderr);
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
  platform::RealClock clock;
  platform::LogindSleepInhibitor sleepInhibitor;
  ProgramSurroundings surroundings{.clock = clock,
                                   .out = std::cout,
                                   .err = std::cerr,
                                   .devices = nullptr,
                                   .openDesktop = OpenSdlDisplay,
                                   .openHeadless = {},
                                   .readAnswers = ReadStandardInput,
                                   .inputIsTerminal = isatty(STDIN_FILENO) != 0,
                                   .outputIsTerminal = isatty(STDOUT_FILENO) != 0,
                                   .errorIsTerminal = isatty(STDERR_FILENO) != 0,
                                   .terminalTraits = StandardOutputTerminal,
                                   .terminalResizes = platform::TerminalResizes,
                                   .historyFile = std::nullopt,
                                   .sleepInhibitor = &sleepInhibitor,
                                   .instanceFolder = {},
                                   .signalsFromTest = false};
  return RunProgram(parsed.options, surroundings);
}
