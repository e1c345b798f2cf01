#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/campaign/SafetyRules.h"
#include "tests/campaign/WorldRun.h"

namespace campaign {

// Violations that come from a fault already found and being mended elsewhere: which fault it is, or
// nothing for a violation that is news. `all` are the run's violations, this one among them.
std::optional<std::string> KnownFault(const Violation& violation, const RunObservation& run,
                                      const std::vector<Violation>& all);

}  // namespace campaign
