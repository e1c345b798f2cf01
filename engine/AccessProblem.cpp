#include "engine/AccessProblem.h"

#include <cerrno>
#include <cstring>

#include "localization/PortTexts.h"
#include "platform/NodeAccess.h"
#include "platform/io/ProgramLocation.h"
#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"
#include "platform/text/TextEncoding.h"

namespace {

constexpr std::string_view kInstalledPrefix = "/usr/";
constexpr char kInstalledVariant[] = "/usr/share/doc/rirud-uvariza/examples/70-rirud-uvariza-plugdev.rules";

void ReplaceFirst(std::u16string& text, std::u16string_view marker, const std::u16string& value) {
  if (const std::size_t at = text.find(marker); at != std::u16string::npos) {
    text.replace(at, marker.size(), value);
  }
}

// The source tree's variant lies beside its rule: "70-rirud-uvariza.rules" -> "...-plugdev.rules".
std::string SourceVariant() {
  std::string rule = RIRUD_SOURCE_UDEV_RULE;
  const std::size_t dot = rule.rfind(".rules");
  return dot == std::string::npos ? rule : rule.insert(dot, "-plugdev");
}

const char16_t* CaseStatusText(AccessCase accessCase) {
  switch (accessCase) {
    case AccessCase::kRuleMissing: return kRuleMissingStatusText;
    case AccessCase::kRuleNotApplied: return kRuleNotAppliedStatusText;
    case AccessCase::kNoLogind: return kNoLogindStatusText;
    case AccessCase::kNoSeat: return kNoSeatStatusText;
    case AccessCase::kNotInGroup: return kNotInGroupStatusText;
    case AccessCase::kGranted: return kGrantedStatusText;
  }
  return kGrantedStatusText;
}

}  // namespace

AccessProblem DiagnosedAccessProblem(const std::string& node, int error) {
  AccessProblem problem;
  problem.node = node;
  problem.error = error;
  if (const std::optional<platform::NodeAccessFacts> facts = platform::ReadNodeAccess(node)) {
    problem.diagnosis = DiagnoseAccess(*facts, RuleSourcesFor(platform::ExecutablePath()));
    problem.facts = *facts;
  }
  return problem;
}

RuleSources RuleSourcesFor(std::string_view executable) {
  if (executable.starts_with(kInstalledPrefix)) return {RIRUD_INSTALLED_UDEV_RULE, kInstalledVariant};
  return {RIRUD_SOURCE_UDEV_RULE, SourceVariant()};
}

bool IsAccessError(int error) { return error == EACCES || error == EPERM; }

std::string UdevRuleFor(std::string_view executable) {
  return executable.starts_with(kInstalledPrefix) ? RIRUD_INSTALLED_UDEV_RULE : RIRUD_SOURCE_UDEV_RULE;
}

std::string UdevRule() { return UdevRuleFor(platform::ExecutablePath()); }

std::string DescribeAccessCase(const AccessProblem& problem) {
  if (!problem.diagnosis) return "";
  const std::string& rule = problem.facts.ruleFile;
  switch (problem.diagnosis->accessCase) {
    case AccessCase::kRuleMissing:
      return _(
          "the udev rule that grants access is not installed (none in /etc/udev/rules.d, /lib/udev/rules.d "
          "or /usr/lib/udev/rules.d)");
    case AccessCase::kRuleNotApplied:
      return platform::Format(_("the udev rule %s is installed but not yet applied to this device"), rule.c_str());
    case AccessCase::kNoLogind:
      return platform::Format(_("the udev rule %s grants access to the user at the seat, and no systemd-logind runs "
                                "here to do that"),
                              rule.c_str());
    case AccessCase::kNoSeat:
      return platform::Format(_("the udev rule %s grants access to the user at the seat, and this login is not the "
                                "active local session there (SSH or another user)"),
                              rule.c_str());
    case AccessCase::kNotInGroup:
      return platform::Format(_("the udev rule %s gives the device to the group %s, and this login is not in it "
                                "(log in again after joining it)"),
                              rule.c_str(), problem.facts.ruleGroup.c_str());
    case AccessCase::kGranted:
      return _("the node's owner, mode and ACL grant this login access, yet the system refused the open");
  }
  return "";
}

std::string DescribeNoAccess(const AccessProblem& problem) {
  if (!problem.diagnosis) {
    return platform::Format(_("open %s: %s; the udev rule %s gives your login access to the device: install it if "
                              "it is missing (see rirud-uvariza(1)), then unplug and reconnect the device"),
                            problem.node.c_str(), std::strerror(problem.error), UdevRule().c_str());
  }
  std::string line = platform::Format(_("open %s: %s; %s"), problem.node.c_str(), std::strerror(problem.error),
                                      DescribeAccessCase(problem).c_str());
  if (!problem.diagnosis->command.empty()) {
    line += platform::Format(_("; to mend it, run: %s"), problem.diagnosis->command.c_str());
  }
  return line;
}

std::u16string AccessProblemStatus(const AccessProblem& problem) {
  if (!problem.diagnosis) return TranslatePortText(kNoAccessStatusText);
  std::u16string status = TranslatePortText(kNoAccessCaseStatusText);
  std::u16string accessCase = TranslatePortText(CaseStatusText(problem.diagnosis->accessCase));
  ReplaceFirst(accessCase, u"%1", platform::FromUtf8(problem.facts.ruleGroup));
  return status + accessCase;
}

std::u16string AccessProblemBody(const AccessProblem& problem, const std::string& rule) {
  std::u16string body = TranslatePortText(kNoAccessBodyText);
  // The values go in last first: a node name cannot then smuggle in a marker of its own.
  ReplaceFirst(body, u"%3", platform::FromUtf8(rule));
  ReplaceFirst(body, u"%2", platform::FromUtf8(std::strerror(problem.error)));
  ReplaceFirst(body, u"%1", platform::FromUtf8(problem.node));
  return body;
}
