// rirud-uvariza: finds a supported keyboard or mouse, shows its firmware version and, when the
// user asks for it, upgrades the firmware. See UsageText() for the options.

#include <unistd.h>

#include <cstdio>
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
#include "platform/Clock.h"
#include "platform/TransferWindow.h"
#include "platform/Warning.h"
#include "platform/logind/LogindSleepInhibitor.h"
#include "platform/sdl/SdlDisplay.h"

namespace {

// The program's version comes from the build (the project's version); the firmware's from the
// package it carries.
std::string ProgramVersion() {
  const FirmwareVersion& firmware = kPackageVersion;
  return std::string("rirud-uvariza ") + RIRUD_PROGRAM_VERSION + " (carries firmware " +
         platform::VersionText(firmware) + ")";
}

std::unique_ptr<platform::Display> OpenSdlDisplay(const ProgramOptions& options, std::string& error) {
  auto sdl = std::make_unique<platform::SdlDisplay>(options.scale);
  if (!sdl->Start(&error)) return nullptr;
  return sdl;
}

std::unique_ptr<LineSource> ReadStandardInput(std::function<void(std::string)> line, std::function<void()> ended) {
  return std::make_unique<StandardInputReader>(std::move(line), std::move(ended));
}

}  // namespace

int main(int argc, char** argv) {
  platform::TransferWindow::IgnoreBrokenPipes();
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
                                   .historyFile = std::nullopt,
                                   .sleepInhibitor = &sleepInhibitor,
                                   .instanceFolder = {},
                                   .signalsFromTest = false};
  return RunProgram(parsed.options, surroundings);
}
