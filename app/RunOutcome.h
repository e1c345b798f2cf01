#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/ExitStatus.h"

// How one run of the updater ended, in terms a script, the terminal front end and the upgrade
// history share. It is filled in after the workflow has finished; nothing in the workflow reads it.
enum class RunResult { kUpgraded, kFailed, kUpToDate, kNotFound, kNoAccess, kBusy, kDeclined };

using VersionBytes = std::array<std::uint8_t, 3>;  // major, minor, patch

// The device the run worked on, as first found (the version is the one read before any upgrade).
struct DeviceSummary {
  bool groupB = false;          // false: keyboard (group A); true: mouse (group B)
  std::uint16_t productId = 0;
  std::string path;             // the interface path the device was opened by
  int modelCode = 0;
  VersionBytes version{};
};

struct RunOutcome {
  RunResult result = RunResult::kNotFound;
  std::optional<DeviceSummary> device;
  std::optional<VersionBytes> newVersion;  // read after the restart, when one was read
};

// The name a result has in the machine-readable result line and the history.
constexpr const char* ResultName(RunResult result) {
  switch (result) {
    case RunResult::kUpgraded: return "upgraded";
    case RunResult::kFailed: return "failed";
    case RunResult::kUpToDate: return "up-to-date";
    case RunResult::kNotFound: return "not-found";
    case RunResult::kNoAccess: return "no-access";
    case RunResult::kBusy: return "busy";
    case RunResult::kDeclined: return "declined";
  }
  return "failed";
}

constexpr ExitStatus ExitStatusOf(RunResult result) {
  switch (result) {
    case RunResult::kUpgraded: return ExitStatus::kUpgraded;
    case RunResult::kFailed: return ExitStatus::kFailed;
    case RunResult::kUpToDate: return ExitStatus::kNothingToDo;
    case RunResult::kNotFound: return ExitStatus::kNoDevice;
    case RunResult::kNoAccess: return ExitStatus::kNoAccess;
    case RunResult::kBusy: return ExitStatus::kBusy;
    case RunResult::kDeclined: return ExitStatus::kDeclined;
  }
  return ExitStatus::kFailed;
}
