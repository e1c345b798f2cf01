#pragma once

#include <string>
#include <vector>

#include "tests/campaign/WorldRun.h"

namespace campaign {

// A rule the run broke: its number in the list below and what happened.
struct Violation {
  int rule = 0;
  std::string what;
};

// The rules that must hold after every run, whatever the world:
//  1. "successful" (and exit 0, upgraded) only when the upgraded device took every block of the
//     image chosen for it, in order, exactly once per acknowledgement, and then itself reported a
//     version raised above its first one (or the package's): never on another device's report;
//  2. nothing is sent to any device after the verdict, nothing but blocks between the header and
//     the last block, and nothing at all to a device other than the upgraded one after the header;
//  3. a device is only ever sent the image chosen for its own model, product id and first
//     version, and a run in which UPGRADE NOW was never pressed sends nothing but unlock, query
//     and the host's acknowledgement;
//  4. the run ends, in bounded clock time, unless a device never returns and nobody closes the
//     wait (then it is still waiting, and no verdict was given);
//  5. exit status, result line, history entry and the last screen agree;
//  6. no two threads exchange reports on one device at once.
std::vector<Violation> CheckSafetyRules(const RunObservation& run);

}  // namespace campaign
