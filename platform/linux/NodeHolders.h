#pragma once

#include <string>
#include <vector>

#include "platform/HidSystem.h"

namespace platform {

// The processes other than `self` that have the file `node` open, from the open files listed
// under `procRoot`/<pid>/fd: each process once, in the order of its pid. Only the folders this
// user may read count, so another user's processes stay hidden unless the user is root. A
// character device matches by its device number (another node for the same device counts),
// anything else by its inode.
std::vector<HidInterfaceHolder> FindNodeHolders(const std::string& node, const std::string& procRoot,
                                                int self);

}  // namespace platform
