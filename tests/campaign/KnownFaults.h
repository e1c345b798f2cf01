#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/campaign/SafetyRules.h"
#include "tests/campaign/WorldRun.h"

namespace campaign {

// Violations that come from faults of the reconnection and the verdict which are being mended
// elsewhere at this time: which of them it is, or nothing for a violation that is news. `all` are
// the run's violations, this one among them.
std::optional<std::string> KnownFault(const Violation& violation, const RunObservation& run,
                                      const std::vector<Violation>& all);

}  // namespace campaign
