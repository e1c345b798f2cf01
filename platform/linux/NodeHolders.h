#pragma once

#include <string>
#include <vector>

#include "platform/HidSystem.h"

namespace platform {

// The processes other than `self` that have the file `node` open, from the open files listed
// under `procRoot`/<pid>/fd: each process once, in the order of its pid. Only the folders this
// user may read count, so another user's processes stay hidden unless the user is root. Only
// descriptors open on a file of the node's name are compared: a character device by its device
// number (another node of that name for the same device counts, as in a container's /dev),
// anything else by its inode.
std::vector<HidInterfaceHolder> FindNodeHolders(const std::string& node, const std::string& procRoot, int self);

}  // namespace platform
