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

// The not-found screen's body for the problem, in the selected language: it names the node, the
// reason and how to grant access.
std::u16string AccessProblemBody(const AccessProblem& problem);
