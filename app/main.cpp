// rirud-uvariza: finds a supported keyboard or mouse, shows its firmware version and, when the
// user asks for it, upgrades the firmware. See UsageText() for the options.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/ProgramOptions.h"
#include "app/ProgramRun.h"
#include "app/frontend/StandardInputReader.h"
#include "app/outcome/ExitStatus.h"
#include "engine/FirmwareVersion.h"
#include "localization/LanguageSelection.h"
#include "platform/Clock.h"
#include "platform/FirmwareVersion.h"
#include "platform/NodeAccess.h"
#include "platform/Resources.h"
#include "platform/io/FileDescriptor.h"
#include "platform/io/QueuedOutput.h"
#include "platform/io/StandardStreams.h"
#include "platform/io/Warning.h"
#include "platform/journal/SystemdJournal.h"
#include "platform/linux/NodeAccessReader.h"
#include "platform/logind/LogindSession.h"
#include "platform/logind/LogindSleepInhibitor.h"
#include "platform/notifications/SessionBusNotices.h"
#include "platform/process/TransferWindow.h"
#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"
#include "platform/text/TerminalSize.h"
#include "toolkit/atspi/AtspiBridge.h"
#include "toolkit/graphics/PngReader.h"
#include "toolkit/sdl/SdlDisplay.h"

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

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::unique_ptr<platform::Display> OpenSdlDisplay(const ProgramOptions& options, std::string& error) {
  // Without either variable there is no desktop to reach, and the display libraries would only
  // print messages of their own while finding that out.
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("SDL_VIDEODRIVER")) {
    error = _("neither DISPLAY nor WAYLAND_DISPLAY is set");
    return nullptr;
  }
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

// The command line of the window a notice's action opens: this one's, without --notify, for the
// device the notice is about (so --simulate, --headless and the like carry over).
std::vector<std::string> UpdaterArguments(const std::vector<std::string_view>& args, const std::string& devicePath) {
  std::vector<std::string> updater{"rirud-uvariza"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--notify" || args[i].starts_with("--device=")) continue;
    if (args[i] == "--device") {
      ++i;
      continue;
    }
    updater.emplace_back(args[i]);
  }
  updater.emplace_back("--device");
  updater.push_back(devicePath);
  return updater;
}

// Starts the updater's window in a process of its own, in a session of its own: the notice's
// process ends, and the window stays when the unit that started the notice is stopped, as it is
// when the device goes away to restart during its upgrade. Returns the reason it could not start.
std::string StartUpdater(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The child says why execv failed through this pipe; at a successful execv it closes unwritten.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return platform::Format("pipe2: %s", std::strerror(errno));
  const platform::FileDescriptor reader(report[0]);
  platform::FileDescriptor writer(report[1]);
  const pid_t child = fork();
  if (child < 0) return platform::Format("fork: %s", std::strerror(errno));
  if (child == 0) {
    // Only async-signal-safe calls from here: the parent has other threads.
    setsid();
    execv("/proc/self/exe", argv.data());
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  writer = platform::FileDescriptor();
  int error = 0;
  ssize_t got = 0;
  do {
    got = read(reader.Get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    waitpid(child, nullptr, 0);
    return platform::Format("execv /proc/self/exe: %s", std::strerror(error));
  }
  return {};
}

// A node that cannot be opened is explained from what this system shows. Simulated devices and
// replayed sessions have no nodes here.
void ExplainRefusedNodes(const ProgramOptions& options) {
  if (!options.simulate.empty() || !options.replayFile.empty()) return;
  platform::SetNodeAccessReader([](const std::string& node) -> std::optional<platform::NodeAccessFacts> {
    platform::NodeAccessFacts facts = platform::ReadNodeFacts(node);
    const platform::LoginSessionFacts session = platform::ReadLoginSession();
    facts.logindRuns = session.logindRuns;
    facts.sessionAtSeat = session.sessionAtSeat;
    return facts;
  });
}

// What was queued for standard error and could not be written, said once at the end, when
// nothing waits for its reader any more.
void SayWhatStandardErrorLost(const std::string& lost) {
  if (lost.empty()) return;
  platform::Warn("standard error could not be written whole: %s", lost.c_str());
}

int RunUpdater(const ProgramOptions& options, const std::vector<std::string_view>& args) {
  platform::RealClock clock;
  platform::LogindSleepInhibitor sleepInhibitor;
  platform::SystemdJournal journal;
  platform::SessionBusNotices notices;
  const std::function<std::string(const std::string&)> openUpdater = [&args](const std::string& devicePath) {
    return StartUpdater(UpdaterArguments(args, devicePath));
  };
  // Everything the run prints goes through these, so that a reader that does not keep up never
  // holds a screen, and with it the transfer: standard output, and standard error with the
  // program's messages, the notice of a signal held back and the --debug trace.
  platform::QueuedOutput output(STDOUT_FILENO);
  platform::QueuedOutput errors(STDERR_FILENO);
  platform::TransferWindow::BeforeActing([&output, &errors] {
    output.Drain(kOutputBeforeSignal);
    errors.Drain(kOutputBeforeSignal);
  });
  ProgramSurroundings surroundings{.clock = clock,
                                   .out = output.Stream(),
                                   .err = errors.Stream(),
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
                                   .notices = &notices,
                                   .openUpdater = &openUpdater,
                                   .openAccessibility = OpenAccessibilityBus};
  const int status = RunProgram(options, surroundings);
  platform::TransferWindow::BeforeActing({});
  const std::string lost = errors.Finish();
  SayWhatStandardErrorLost(lost);
  return StatusWithOutput(status, output.Finish(), options.list || options.check || options.history);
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
    // The error stays on screen: the options are one --help away.
    platform::Warn("see 'rirud-uvariza --help' for the options");
    return ExitCode(ExitStatus::kBadUsage);
  }
  if (parsed.options.help) {
    return PrintText(UsageText(isatty(STDOUT_FILENO) != 0 ? platform::TerminalColumns(STDOUT_FILENO) : 80));
  }
  if (parsed.options.version) return PrintText(ProgramVersion() + '\n');
  ExplainRefusedNodes(parsed.options);
  // A system at its limits (processes, memory) refuses a thread or an allocation: the run ends
  // with a message rather than an abort and a core. The transfer takes what it needs before its
  // header, so nothing is sent when this happens before it.
  try {
    return RunUpdater(parsed.options, args);
  } catch (const std::system_error& e) {
    platform::Warn("the system refused what the run needed: %s", e.what());
  } catch (const std::bad_alloc&) {
    platform::Warn("the system refused what the run needed: out of memory");
  }
  return ExitCode(ExitStatus::kFailed);
}
