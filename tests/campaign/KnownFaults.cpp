#include "tests/campaign/KnownFaults.h"

namespace campaign {

// Every fault the campaign has found so far is mended, so every violation counts. A fault found
// and not yet mended is recognised here, by its rule and the run's world, so that it is counted
// apart from new ones until its fix lands.
std::optional<std::string> KnownFault(const Violation&, const RunObservation&, const std::vector<Violation>&) {
  return std::nullopt;
}

}  // namespace campaign
