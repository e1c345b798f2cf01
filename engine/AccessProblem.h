#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/AccessDoctor.h"

// A supported device that detection found but could not open for the protocol, most often
// because the login has no permission on its node.
struct AccessProblem {
  std::string node;  // "/dev/hidraw3"
  int error = 0;     // errno of the failed open
  // Which case it is and what mends it, where the system could be asked (not for a simulated
  // device or a replayed session).
  std::optional<AccessDiagnosis> diagnosis{};
  platform::NodeAccessFacts facts{};  // what the diagnosis went by
};

// The problem of `node`, refused with `error`, with its diagnosis where the facts can be read.
AccessProblem DiagnosedAccessProblem(const std::string& node, int error);

// The rule files the commands of the diagnosis install, for the running program: the package's
// own beside udev's rules and its plugdev variant among the package's examples, or the two in the
// source tree the program was built from.
RuleSources RuleSourcesFor(std::string_view executable);

// Whether an open failed for want of permission (and not because the device went away).
bool IsAccessError(int error);

// The udev rule that grants access, where the user finds it: installed by the package beside
// udev's own rules when `executable` lies under /usr (an installed program), otherwise in the
// source tree the program was built from (packaging/70-rirud-uvariza.rules).
std::string UdevRuleFor(std::string_view executable);
// The same for the running program.
std::string UdevRule();

// The line on standard error that names the node, the reason and, with a diagnosis, the case and
// the one command that mends it, for example "open /dev/hidraw3: Permission denied; the udev rule
// /lib/udev/rules.d/70-rirud-uvariza.rules is installed but not yet applied to this device; to
// mend it, run: sudo udevadm trigger --subsystem-match=hidraw --action=change". Without one it
// names the rule that grants access and where to read more.
std::string DescribeNoAccess(const AccessProblem& problem);

// The case as a sentence for a person, in the chosen language.
std::string DescribeAccessCase(const AccessProblem& problem);

// The not-found screen's status line and body for the problem, in the selected language: the
// product was found but cannot be opened; the node, the reason and `rule`, which grants access.
// With a diagnosis the status line names the case.
std::u16string AccessProblemStatus(const AccessProblem& problem);
std::u16string AccessProblemBody(const AccessProblem& problem, const std::string& rule = UdevRule());
