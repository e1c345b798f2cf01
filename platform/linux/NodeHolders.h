#pragma once

#include <string>
#include <vector>

#include "platform/HidSystem.h"

namespace platform {

// The processes other than `self` that have the file `node` open, from the open files listed
// under `procRoot`/<pid>/fd: each process once, in the order of its pid. Only the folders this
// user may read count, so another user's processes stay hidden unless the user is root. A
// descriptor counts when its link reads the node's path; the file behind a link is never looked
// at, so that no file system (a user's FUSE mount) is asked anything and none can hold the scan.
std::vector<HidInterfaceHolder> FindNodeHolders(const std::string& node, const std::string& procRoot, int self);

}  // namespace platform
