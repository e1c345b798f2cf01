#pragma once

#include <string>

#include "platform/NodeAccess.h"

namespace platform {

// Where the reader looks: the udev rule's file name and the folders udev reads rules from, in the
// order udev prefers them, each under `root` ("" on a real system; a test's folder in tests).
struct NodeAccessPlaces {
  std::string root;
  std::string ruleName = "70-rirud-uvariza.rules";
};

// The facts of NodeAccessFacts that the file system and the process show: the rule file and what
// it grants, the node's owner, mode and ACL (the system.posix_acl_access attribute), the calling
// user and its groups. The session members are left false: LogindSession reads them.
// `nodeFile` is where the node is to be looked at (the node itself on a real system).
NodeAccessFacts ReadNodeFacts(const std::string& nodeFile, const NodeAccessPlaces& places = {});

}  // namespace platform
