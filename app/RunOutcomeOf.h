#pragma once

#include <vector>

#include "app/RunOutcome.h"
#include "app/RunRecord.h"

// Everything that decides how a run ended.
struct RunFacts {
  bool anotherUpdaterRuns = false;  // the single-instance guard turned this run away

  // Detection facts. Set by whoever finds them out before or during detection; each wins over
  // what the screens say, because the not-found screen is also what such a run shows.
  bool deviceBusy = false;        // the device is held by another updater
  bool deviceUnreadable = false;  // a supported device is present but its node cannot be opened

  std::vector<ScreenRecord> screens;  // as RunRecord kept them
};

// The run's result, the device it worked on and the version read after the restart.
//  - no screen at all: the device was found but did not answer (failed);
//  - a screen on which an upgrade started decides, whatever else was shown: upgraded or failed;
//  - otherwise the last screen: not found, up to date, or an offer not taken (declined).
RunOutcome RunOutcomeOf(const RunFacts& facts);
