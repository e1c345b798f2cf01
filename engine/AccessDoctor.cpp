#include "engine/AccessDoctor.h"

#include <algorithm>

namespace {

constexpr unsigned kOwnerReadWrite = 0600;
constexpr unsigned kGroupReadWrite = 0060;
constexpr unsigned kOtherReadWrite = 0006;
constexpr char kRulesFolder[] = "/etc/udev/rules.d/";
constexpr char kRuleName[] = "70-rirud-uvariza.rules";
constexpr char kApplyRules[] = "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw";

bool Has(unsigned mode, unsigned bits) { return (mode & bits) == bits; }

// Installs `rule` under the package rule's name, so that it replaces any earlier copy, and
// applies it to the devices already plugged in.
std::string InstallCommand(const std::string& rule) {
  return "sudo cp " + rule + " " + kRulesFolder + kRuleName + " && " + kApplyRules;
}

std::string TriggerCommand() { return std::string("sudo udevadm trigger --subsystem-match=hidraw --action=change"); }

}  // namespace

const char* AccessCaseName(AccessCase accessCase) {
  switch (accessCase) {
    case AccessCase::kRuleMissing: return "rule-missing";
    case AccessCase::kRuleNotApplied: return "rule-not-applied";
    case AccessCase::kNoLogind: return "no-logind";
    case AccessCase::kNoSeat: return "no-seat";
    case AccessCase::kNotInGroup: return "not-in-group";
    case AccessCase::kGranted: return "granted";
  }
  return "granted";
}

bool NodeGrantsUser(const platform::NodeAccessFacts& facts) {
  if (facts.owner == facts.user && Has(facts.mode, kOwnerReadWrite)) return true;
  if (facts.inNodeGroup && Has(facts.mode, kGroupReadWrite)) return true;
  if (Has(facts.mode, kOtherReadWrite)) return true;
  return std::find(facts.aclUsers.begin(), facts.aclUsers.end(), facts.user) != facts.aclUsers.end();
}

AccessDiagnosis DiagnoseAccess(const platform::NodeAccessFacts& facts, const RuleSources& sources) {
  if (facts.ruleFile.empty()) return {AccessCase::kRuleMissing, InstallCommand(sources.rule)};
  if (NodeGrantsUser(facts)) return {AccessCase::kGranted, ""};

  if (!facts.ruleGroup.empty()) {
    const bool groupApplied = facts.groupName == facts.ruleGroup && Has(facts.mode, kGroupReadWrite);
    if (groupApplied && !facts.inRuleGroup) {
      const std::string user = facts.userName.empty() ? std::string("$USER") : facts.userName;
      return {AccessCase::kNotInGroup, "sudo usermod -aG " + facts.ruleGroup + " " + user};
    }
    // The node does not show the rule's group yet (or this login holds it and the open failed,
    // which NodeGrantsUser has already told apart).
    return {AccessCase::kRuleNotApplied, TriggerCommand()};
  }

  // A rule for the user at the seat alone: only logind's ACL can grant this login.
  if (!facts.logindRuns) return {AccessCase::kNoLogind, InstallCommand(sources.variant)};
  if (!facts.sessionAtSeat) return {AccessCase::kNoSeat, InstallCommand(sources.variant)};
  return {AccessCase::kRuleNotApplied, TriggerCommand()};
}
