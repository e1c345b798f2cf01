#include "app/outcome/RunOutcome.h"

namespace {

// Why an upgrade whose device was awaited has no verdict: the wait was ended before it was back.
UpgradeFailure WaitEnded(const UpgradeRecord& upgrade, const std::string& endedBy) {
  const std::string why = endedBy.empty() ? "ended before the device was back, so its new version was not read"
                                          : "ended by " + endedBy +
                                                " before the device was back, so its new "
                                                "version was not read";
  return StepFailure("wait for the restarted device", upgrade.device.path, why);
}

}  // namespace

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
    outcome.device = upgrade.device;
    outcome.newVersion = upgrade.newVersion;
    outcome.upgradeStarted = true;
    if (upgrade.verdict == UpgradeVerdict::kSucceeded) {
      outcome.result = RunResult::kUpgraded;
    } else if (upgrade.verdict == UpgradeVerdict::kNone && upgrade.restartAwaited) {
      outcome.result = RunResult::kUnverified;
      outcome.newVersion.reset();  // nothing the verdict went by
      // A wait the program ended by itself (the display gone) recorded why; the others were ended
      // by the user or a signal.
      outcome.reason = upgrade.failure ? *upgrade.failure : WaitEnded(upgrade, facts.waitEndedBy);
    } else {
      outcome.result = RunResult::kFailed;
      outcome.reason = upgrade.failure;
    }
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
