#include "engine/OtherHolders.h"

#include <cstdio>

#include "hid/HidInterface.h"
#include "platform/io/Warning.h"
#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"

std::string DescribeOtherHolders(std::string_view node, const std::vector<platform::HidInterfaceHolder>& holders) {
  if (holders.empty()) return {};
  std::string names;
  for (const platform::HidInterfaceHolder& holder : holders) {
    if (!names.empty()) names += ", ";
    names += platform::Format(_("%s (pid %d)"), holder.program.c_str(), static_cast<int>(holder.pid));
  }
  const char* format = holders.size() == 1
                           ? _("%s is also open in %s; the upgrade goes on, but reports that program sends to the "
                               "device may disturb it")
                           : _("%s is also open in %s; the upgrade goes on, but reports those programs send to the "
                               "device may disturb it");
  return platform::Format(format, std::string(node).c_str(), names.c_str());
}

void ReportOtherHolders(platform::HidSystem& system, const std::string& path) {
  const std::string line = DescribeOtherHolders(DeviceNodeOf(path), system.OtherHolders(path));
  if (!line.empty()) platform::Warn("%s", line.c_str());
}
