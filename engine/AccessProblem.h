#pragma once

#include <string>
#include <string_view>

// A supported device that detection found but could not open for the protocol, most often
// because the login has no permission on its node.
struct AccessProblem {
  std::string node;  // "/dev/hidraw3"
  int error = 0;     // errno of the failed open
};

// Whether an open failed for want of permission (and not because the device went away).
bool IsAccessError(int error);

// The udev rule that grants access, where the user finds it: installed by the package beside
// udev's own rules when `executable` lies under /usr (an installed program), otherwise in the
// source tree the program was built from (packaging/70-rirud-uvariza.rules).
std::string UdevRuleFor(std::string_view executable);
// The same for the running program.
std::string UdevRule();

// The line on standard error that names the node, the reason and the rule that grants access, for
// example "open /dev/hidraw3: Permission denied; the udev rule
// /lib/udev/rules.d/70-rirud-uvariza.rules gives your login access to the device: install it if
// it is missing (see README), then unplug and reconnect the device".
std::string DescribeNoAccess(const AccessProblem& problem);

// The not-found screen's status line and body for the problem, in the selected language: the
// product was found but cannot be opened; the node, the reason and `rule`, which grants access.
std::u16string AccessProblemStatus();
std::u16string AccessProblemBody(const AccessProblem& problem, const std::string& rule = UdevRule());
