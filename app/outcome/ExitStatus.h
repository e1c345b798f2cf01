#pragma once

// How a run of the program ended, as its exit status. Scripts rely on these numbers: they are
// listed in --help, the README and the man page, and never change meaning. A signal that ends
// the program outside a transfer keeps the shell's usual 128 + signal number.
enum class ExitStatus : int {
  kUpgraded = 0,     // upgraded, and the new version read back
  kFailed = 1,       // the upgrade failed, or the device did not answer
  kBadUsage = 2,     // bad command line
  kNothingToDo = 3,  // the firmware is current or newer
  kNoDevice = 4,     // no supported device
  kNoAccess = 5,     // a supported device is present but its node cannot be opened
  kBusy = 6,         // another updater is running (this user's, or on the device itself)
  kDeclined = 7,     // an upgrade was offered and not taken
  kUnverified = 8,   // the firmware was sent, but the restarted device's version was not read back
};

constexpr int ExitCode(ExitStatus status) { return static_cast<int>(status); }
