#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/HidSystem.h"

// The message that names the other programs holding a device's node open, for example
// "/dev/hidraw3 is also open in keyd (pid 812); the upgrade goes on, but reports that program
// sends to the device may disturb it". Empty when there are none.
std::string DescribeOtherHolders(std::string_view node, const std::vector<platform::HidInterfaceHolder>& holders);

// Asks `system` who else has the interface at `path` open and writes that line to standard
// error. The upgrade goes on whatever it says: the line only gives the user a lead when another
// program's reports come between the blocks.
void ReportOtherHolders(platform::HidSystem& system, const std::string& path);
