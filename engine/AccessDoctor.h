#pragma once

#include <string>

#include "platform/NodeAccess.h"

// Why a login cannot open a supported device's node, told from what the system shows, with the
// one command that mends it. The program only names the command: changing the system is the
// administrator's decision.
enum class AccessCase {
  kRuleMissing,     // no udev rule in any rule folder
  kRuleNotApplied,  // the rule is there, but the node still has the permissions it had before it
  kNoLogind,        // the rule grants the user at the seat, and no logind runs to do that
  kNoSeat,          // the rule grants the user at the seat, and this session is not that (SSH, a second user)
  kNotInGroup,      // the rule gives the node to a group this login is not in
  kGranted,         // the node grants this login access; something else refused the open
};

// The case's name in --check --json, the same in every language: rule-missing, rule-not-applied,
// no-logind, no-seat, not-in-group, granted.
const char* AccessCaseName(AccessCase accessCase);

// The rule files a command may install: the package's own and its variant for the plugdev group.
struct RuleSources {
  std::string rule;     // "/lib/udev/rules.d/70-rirud-uvariza.rules"
  std::string variant;  // "/usr/share/doc/rirud-uvariza/examples/70-rirud-uvariza-plugdev.rules"
};

struct AccessDiagnosis {
  AccessCase accessCase = AccessCase::kGranted;
  std::string command;  // one shell line for an administrator; empty where none mends it
  bool operator==(const AccessDiagnosis&) const = default;
};

// The case and its command. A pure function of its inputs.
AccessDiagnosis DiagnoseAccess(const platform::NodeAccessFacts& facts, const RuleSources& sources);

// Whether the node's owner, mode and ACL let the calling user read and write it.
bool NodeGrantsUser(const platform::NodeAccessFacts& facts);
