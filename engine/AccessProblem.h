#pragma once

#include <string>

// A supported device that detection found but could not open for the protocol, most often
// because the login has no permission on its node.
struct AccessProblem {
  std::string node;  // "/dev/hidraw3"
  int error = 0;     // errno of the failed open
};

// Whether an open failed for want of permission (and not because the device went away).
bool IsAccessError(int error);

// The line on standard error that names the node, the reason and the rule file that grants
// access, for example "open /dev/hidraw3: Permission denied; install
// packaging/70-rirud-uvariza.rules (see README) to give your login access to the device, then
// unplug and reconnect it".
std::string DescribeNoAccess(const AccessProblem& problem);

// The not-found screen's body for the problem, in the selected language: it names the node, the
// reason and how to grant access.
std::u16string AccessProblemBody(const AccessProblem& problem);
