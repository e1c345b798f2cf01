/*
 * Checks DiagnoseAccess against a table of node facts. Each row starts from one of two baselines:
 * a root-owned 0600 node under the seat rule, or the same node after the plugdev variant was
 * applied. The row changes one or two facts and names the access case and the single shell command
 * it expects back. Every row goes through DiagnoseAccess with the same rule sources. Cases are
 * compared through AccessCaseName, so a mismatch prints readable names. An empty command marks the
 * granted cases, where nothing is to be run.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/AccessDoctor.h"

namespace {

// User ids for the facts: kMe is the user asking, kSomeoneElse fills ACLs that do not name that
// user, and kRoot owns the baseline node.
constexpr unsigned kMe = 1000;
constexpr unsigned kSomeoneElse = 1001;
constexpr unsigned kRoot = 0;

// The installed seat rule and the plugdev example; the expected commands below spell out these
// same paths, so changing either path changes those rows' commands too.
const RuleSources kSources{"/lib/udev/rules.d/70-rirud-uvariza.rules",
                           "/usr/share/doc/rirud-uvariza/examples/70-rirud-uvariza-plugdev.rules"};
// Expected for kNoSeat and kNoLogind, where no seat ACL can help: copy the plugdev example over
// the rule in /etc, reload the rules, and trigger hidraw nodes.
const std::string kInstallVariant =
    "sudo cp /usr/share/doc/rirud-uvariza/examples/70-rirud-uvariza-plugdev.rules "
    "/etc/udev/rules.d/70-rirud-uvariza.rules && sudo udevadm control --reload-rules && "
    "sudo udevadm trigger --subsystem-match=hidraw";
// Expected wherever a rule is installed but the node shows no effect of it, so only applying the
// rules again is needed.
const std::string kTrigger = "sudo udevadm trigger --subsystem-match=hidraw --action=change";

// A node as the kernel makes it before any rule: root's, mode 0600, no ACL; a user at the seat
// of a system with logind; the package's rule for the seat installed.
platform::NodeAccessFacts Facts() {
  platform::NodeAccessFacts facts;
  facts.ruleFile = "/lib/udev/rules.d/70-rirud-uvariza.rules";
  // The installed rule is the seat one, yet aclUsers stays empty, so the baseline node shows no
  // trace of that rule having been applied.
  facts.ruleGrantsSeat = true;
  facts.owner = kRoot;
  facts.groupName = "root";
  facts.mode = 0600;
  facts.user = kMe;
  facts.userName = "ada";
  // With logind running and the session at the seat, a seat ACL could grant access; the rows that
  // clear these expect the plugdev variant instead.
  facts.logindRuns = true;
  facts.sessionAtSeat = true;
  return facts;
}

// The plugdev variant installed and applied: the node is plugdev's, mode 0660.
platform::NodeAccessFacts PlugdevFacts() {
  // inNodeGroup is left as Facts leaves it, so this baseline alone expects kNotInGroup and a
  // usermod command.
  platform::NodeAccessFacts facts = Facts();
  facts.ruleFile = "/etc/udev/rules.d/70-rirud-uvariza.rules";
  facts.ruleGroup = "plugdev";
  facts.groupName = "plugdev";
  facts.mode = 0660;
  return facts;
}

// One case of the table: a label for failure messages, the facts, the expected case and the
// expected command.
struct Row {
  const char* name;
  platform::NodeAccessFacts facts;
  AccessCase expected;
  std::string command;
};

TEST(AccessDoctor, EachCaseIsToldFromTheFactsWithTheOneCommandThatMendsIt) {
  // Takes the facts by value and applies the change to that copy, so Facts and PlugdevFacts stay
  // untouched and no row's change leaks into another.
  const auto with = [](platform::NodeAccessFacts facts, auto change) {
    change(facts);
    return facts;
  };
  const Row rows[] = {
      {"no rule in any folder", with(Facts(), [](auto& f) { f.ruleFile.clear(); }), AccessCase::kRuleMissing,
       "sudo cp /lib/udev/rules.d/70-rirud-uvariza.rules /etc/udev/rules.d/70-rirud-uvariza.rules && "
       "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw"},
      {"no rule, though the node grants me (another tool's rule)",
       with(Facts(),
            [](auto& f) {
              // An ACL granting this user does not outrank a missing rule: the row still expects
              // kRuleMissing and the copy from /lib to /etc.
              f.ruleFile.clear();
              f.aclUsers = {kMe};
            }),
       AccessCase::kRuleMissing,
       "sudo cp /lib/udev/rules.d/70-rirud-uvariza.rules /etc/udev/rules.d/70-rirud-uvariza.rules && "
       "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw"},
      {"rule installed after the device was plugged: no ACL at the seat", Facts(), AccessCase::kRuleNotApplied,
       kTrigger},
      {"the seat's ACL is someone else's while I am at the seat",
       with(Facts(), [](auto& f) { f.aclUsers = {kSomeoneElse}; }), AccessCase::kRuleNotApplied, kTrigger},
      {"an SSH login: the ACL is the seat user's",
       with(Facts(),
            [](auto& f) {
              // Away from the seat, an ACL held by the seat's user grants nothing here, so the
              // case is kNoSeat rather than kRuleNotApplied.
              f.sessionAtSeat = false;
              f.aclUsers = {kSomeoneElse};
            }),
       AccessCase::kNoSeat, kInstallVariant},
      {"no logind: nobody is at a seat",
       with(Facts(),
            [](auto& f) {
              f.logindRuns = false;
              f.sessionAtSeat = false;
            }),
       AccessCase::kNoLogind, kInstallVariant},
      {"plugdev variant applied, me not in plugdev", PlugdevFacts(), AccessCase::kNotInGroup,
       "sudo usermod -aG plugdev ada"},
      {"plugdev variant installed, node still root's",
       with(PlugdevFacts(),
            [](auto& f) {
              // The variant's file is installed, but the node keeps root's group and 0600, so only
              // the trigger is asked for.
              f.groupName = "root";
              f.mode = 0600;
            }),
       AccessCase::kRuleNotApplied, kTrigger},
      {"plugdev variant applied with group read only", with(PlugdevFacts(), [](auto& f) { f.mode = 0640; }),
       AccessCase::kRuleNotApplied, kTrigger},
      {"a user without a name is named by the shell", with(PlugdevFacts(), [](auto& f) { f.userName.clear(); }),
       AccessCase::kNotInGroup, "sudo usermod -aG plugdev $USER"},
      {"the ACL grants me: something else refused", with(Facts(), [](auto& f) { f.aclUsers = {kMe}; }),
       AccessCase::kGranted, ""},
      {"in the node's group with rw", with(PlugdevFacts(), [](auto& f) { f.inNodeGroup = true; }), AccessCase::kGranted,
       ""},
      {"my own node", with(Facts(), [](auto& f) { f.owner = kMe; }), AccessCase::kGranted, ""},
      {"my own node without write",
       with(Facts(),
            [](auto& f) {
              // Owning the node is not enough without the write bit: 0400 gives kRuleNotApplied,
              // whereas the same owner with 0600 is granted.
              f.owner = kMe;
              f.mode = 0400;
            }),
       AccessCase::kRuleNotApplied, kTrigger},
      {"open to everyone", with(Facts(), [](auto& f) { f.mode = 0666; }), AccessCase::kGranted, ""},
  };
  for (const Row& row : rows) {
    const AccessDiagnosis diagnosis = DiagnoseAccess(row.facts, kSources);
    // Names rather than enum values are compared, so a failure prints both cases readably, with
    // the row's label.
    EXPECT_STREQ(AccessCaseName(diagnosis.accessCase), AccessCaseName(row.expected)) << row.name;
    EXPECT_EQ(diagnosis.command, row.command) << row.name;
  }
}

}  // namespace
