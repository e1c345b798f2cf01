#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/outcome/ExitStatus.h"
#include "app/outcome/RunRecord.h"
#include "engine/UpgradeFailure.h"
#include "engine/UpgradeRecord.h"

// How one run of the updater ended, in terms a script, the terminal front end and the upgrade
// history share. It is filled in after the workflow has finished; nothing in the workflow reads it.
enum class RunResult { kUpgraded, kFailed, kUnverified, kUpToDate, kNotFound, kNoAccess, kBusy, kDeclined };

struct RunOutcome {
  RunResult result = RunResult::kNotFound;
  std::optional<DeviceSummary> device;
  std::optional<FirmwareVersion> newVersion;  // read after the restart, when one was read
  bool upgradeStarted = false;                // an upgrade was started: the run belongs in the history
  std::optional<UpgradeFailure> reason;       // why the upgrade did not succeed, where that is known
};

// The name a result has in the machine-readable result line and the history.
constexpr const char* ResultName(RunResult result) {
  switch (result) {
    case RunResult::kUpgraded: return "upgraded";
    case RunResult::kFailed: return "failed";
    case RunResult::kUnverified: return "unverified";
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
    case RunResult::kUnverified: return ExitStatus::kUnverified;
    case RunResult::kUpToDate: return ExitStatus::kNothingToDo;
    case RunResult::kNotFound: return ExitStatus::kNoDevice;
    case RunResult::kNoAccess: return ExitStatus::kNoAccess;
    case RunResult::kBusy: return ExitStatus::kBusy;
    case RunResult::kDeclined: return ExitStatus::kDeclined;
  }
  return ExitStatus::kFailed;
}

// Everything that decides how a run ended.
struct RunFacts {
  bool anotherUpdaterRuns = false;  // the single-instance guard turned this run away

  // Detection facts. Set by whoever finds them out before or during detection; each wins over
  // what the screens say, because the not-found screen is also what such a run shows.
  bool deviceBusy = false;        // the device is held by another updater
  bool deviceUnreadable = false;  // a supported device is present but its node cannot be opened

  std::vector<ScreenRecord> screens;  // as RunRecord kept them
  UpgradeRecord upgrade;              // what became of the upgrade, as the engine recorded it
  // What ended the wait for the restarted device, when the run ended it ("SIGTERM", "the
  // --restart-timeout of 5 s"); empty when the user closed it, or nothing did.
  std::string waitEndedBy;
};

// The run's result, the device it worked on and the version read after the restart.
//  - an upgrade that started decides, whatever else was shown: upgraded when the success screen
//    was shown; unverified when the restarted device was awaited but no verdict came (the wait was
//    ended); otherwise failed;
//  - no screen at all: the device was found but did not answer (failed);
//  - otherwise the last screen: not found, up to date, or an offer not taken (declined).
RunOutcome RunOutcomeOf(const RunFacts& facts);
