#include "engine/OtherHolders.h"

#include <cstdio>

#include "hid/HidInterface.h"
#include "platform/Warning.h"

std::string DescribeOtherHolders(std::string_view node, const std::vector<platform::HidInterfaceHolder>& holders) {
  if (holders.empty()) return {};
  std::string names;
  for (const platform::HidInterfaceHolder& holder : holders) {
    if (!names.empty()) names += ", ";
    names += holder.program + " (pid " + std::to_string(holder.pid) + ")";
  }
  const char* which = holders.size() == 1 ? "that program sends" : "those programs send";
  return std::string(node) + " is also open in " + names + "; the upgrade goes on, but reports " + which +
         " to the device may disturb it";
}

void ReportOtherHolders(platform::HidSystem& system, const std::string& path) {
  const std::string line = DescribeOtherHolders(DeviceNodeOf(path), system.OtherHolders(path));
  if (!line.empty()) platform::Warn("%s", line.c_str());
}
