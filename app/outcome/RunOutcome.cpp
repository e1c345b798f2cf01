#include "app/outcome/RunOutcome.h"

RunOutcome RunOutcomeOf(const RunFacts& facts) {
  RunOutcome outcome;
  if (facts.anotherUpdaterRuns || facts.deviceBusy) {
    outcome.result = RunResult::kBusy;
    return outcome;
  }
  if (facts.deviceUnreadable) {
    outcome.result = RunResult::kNoAccess;
    return outcome;
  }
  if (const UpgradeRecord& upgrade = facts.upgrade; upgrade.started) {
    const bool succeeded = upgrade.verdict == UpgradeVerdict::kSucceeded;
    outcome.result = succeeded ? RunResult::kUpgraded : RunResult::kFailed;
    outcome.device = upgrade.device;
    outcome.newVersion = upgrade.newVersion;
    outcome.upgradeStarted = true;
    if (!succeeded) outcome.reason = upgrade.failure;
    return outcome;
  }
  if (facts.screens.empty()) {
    outcome.result = RunResult::kFailed;
    return outcome;
  }
  const ScreenRecord& last = facts.screens.back();
  outcome.device = last.device;
  switch (last.screen) {
    case UpgradeScreen::NotFound: outcome.result = RunResult::kNotFound; break;
    case UpgradeScreen::UpToDate: outcome.result = RunResult::kUpToDate; break;
    case UpgradeScreen::Offer: outcome.result = RunResult::kDeclined; break;
  }
  return outcome;
}
