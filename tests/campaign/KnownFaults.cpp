#include "tests/campaign/KnownFaults.h"

#include <algorithm>

#include "tests/support/OutputLines.h"

namespace campaign {
namespace {

using testsupport::Contains;

bool SignalledTheWait(const RunObservation& run) {
  for (const std::string& done : run.user.done) {
    if (Contains(done, "SIG") && Contains(done, "during the wait")) return true;
  }
  return false;
}

bool SignalledAtAll(const RunObservation& run) {
  for (const std::string& done : run.user.done) {
    if (Contains(done, "SIG")) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> KnownFault(const Violation& violation, const RunObservation& run,
                                      const std::vector<Violation>& all) {
  const bool severalDevices = run.world.devices.size() > 1;
  const bool anotherDeviceTaken = severalDevices && std::any_of(all.begin(), all.end(), [](const Violation& v) {
                                    return v.rule == 2 && Contains(v.what, "after the header went to");
                                  });
  switch (violation.rule) {
    case 1:
    case 2:
      if (anotherDeviceTaken) return "another device taken for the upgraded one";
      break;
    case 4:
      if (Contains(violation.what, "though the user closed the wait") && SignalledTheWait(run)) {
        return "no way out of the wait by signal";
      }
      if (severalDevices && Contains(violation.what, "which is back")) {
        return "the first product id that lists anything, or the manual replug at another port";
      }
      break;
    case 5:
      if (Contains(violation.what, "ended by signal") && SignalledAtAll(run)) {
        return "held signals end the run before the result line and history";
      }
      if (Contains(violation.what, "unverified") || Contains(violation.what, "awaiting the device")) {
        return "the outcome unverified";
      }
      break;
    default: break;
  }
  return std::nullopt;
}

}  // namespace campaign
