#include "app/outcome/RunOutcome.h"

#include <algorithm>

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
  if (facts.screens.empty()) {
    outcome.result = RunResult::kFailed;
    return outcome;
  }
  const auto started =
      std::find_if(facts.screens.begin(), facts.screens.end(), [](const ScreenRecord& s) { return s.upgradeStarted; });
  const ScreenRecord& decisive = started != facts.screens.end() ? *started : facts.screens.back();
  outcome.device = decisive.device;
  switch (decisive.screen) {
    case UpgradeScreen::NotFound: outcome.result = RunResult::kNotFound; break;
    case UpgradeScreen::UpToDate: outcome.result = RunResult::kUpToDate; break;
    case UpgradeScreen::Offer:
      if (!decisive.upgradeStarted) {
        outcome.result = RunResult::kDeclined;
      } else {
        outcome.result = decisive.upgradeSucceeded ? RunResult::kUpgraded : RunResult::kFailed;
        outcome.newVersion = decisive.newVersion;
      }
      break;
  }
  return outcome;
}
