#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/ProgramOptions.h"
#include "app/frontend/AccessibleDisplay.h"
#include "app/frontend/LineSource.h"
#include "app/frontend/TerminalWriter.h"
#include "platform/Clock.h"
#include "platform/DesktopNotices.h"
#include "platform/HidSystem.h"
#include "platform/Journal.h"
#include "platform/process/SleepInhibitor.h"
#include "toolkit/windowing/Display.h"

// What a run of the program takes from the process around it. main() hands in the machine's
// own: the real clock, the hardware (or what --simulate and --replay give), a desktop window,
// standard input, output and error, the user's history file and the login manager. A test hands
// in a virtual clock, its simulated devices, a headless desktop, scripted answers, streams in
// memory and folders of its own, and runs the whole program inside its own process.
struct ProgramSurroundings {
  platform::Clock& clock;
  std::ostream& out;  // standard output: screens as text, result lines, listings
  std::ostream& err;  // standard error: the program's messages (platform::Warn)

  // The devices under the layers the options add (--device, --record, --debug); null: the
  // machine's hardware, or the device --simulate or the session --replay gives.
  platform::HidSystem* devices = nullptr;

  // Opens the desktop for the window front end: a started display, or null and the reason in
  // `error`. Unset: there is no desktop.
  std::function<std::unique_ptr<platform::Display>(const ProgramOptions& options, std::string& error)> openDesktop;

  // The display of the headless front ends, where the screens are drawn in memory only. Unset: a
  // platform::HeadlessDisplay at the scale the options ask for.
  std::function<std::unique_ptr<platform::Display>(const ProgramOptions& options)> openHeadless;

  // Starts reading the answers typed on standard input. Unset: standard input has none.
  StartLineSource readAnswers;

  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  bool errorIsTerminal = false;  // standard error shows on the terminal standard output writes to

  // The terminal's width and whether it takes escapes, asked again whenever terminalResizes
  // counts a resize. Unset: 80 columns with escapes, never resized.
  std::function<TerminalTraits()> terminalTraits;
  std::function<unsigned()> terminalResizes;

  // Where upgrades are recorded; unset: the user's history (HistoryLog::DefaultFile).
  std::optional<std::filesystem::path> historyFile;

  platform::SleepInhibitor* sleepInhibitor = nullptr;  // null: the machine is not kept awake

  std::string instanceFolder;  // where the single-instance lock lives; empty: the user's runtime folder

  // SIGINT, SIGTERM and SIGHUP come from the test (platform::TransferWindow::Deliver), and where
  // one would end the process, the run ends as the process would: with status 128 + its number,
  // its output cut off there, and no result line or history entry after it.
  bool signalsFromTest = false;
  // Where the reason of a failed upgrade of a device (neither simulated nor replayed) is written
  // for later, beside the history; null: nowhere but standard error.
  platform::Journal* journal = nullptr;

  // --notify: the desktop's notification server; null: none. And what its action does: starts
  // the updater's window for the device at the given path in a process of its own, and returns
  // the reason it could not (empty when it runs); null: nothing can be started.
  platform::DesktopNotices* notices = nullptr;
  const std::function<std::string(const std::string& devicePath)>* openUpdater = nullptr;

  // Serves the window to screen readers (the desktop's accessibility bus), for the window front
  // end only. Unset: the window is not served.
  AccessibleDisplay::OpenBridge openAccessibility = {};
};

// Runs the program with its command line read into `options` (not --help or --version, which
// need nothing but the options) and returns its exit status.
int RunProgram(const ProgramOptions& options, ProgramSurroundings& surroundings);
