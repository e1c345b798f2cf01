#include "app/tasks/DeviceList.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/tasks/DeviceText.h"
#include "hid/HidInterface.h"
#include "platform/text/Format.h"
#include "platform/text/JsonLine.h"
#include "platform/text/PrintableText.h"
#include "platform/text/ProgramTexts.h"

std::string FormatListedDevice(const SupportedInterface& device, int accessError, bool json) {
  const std::string location(UsbLocationOf(device.info.path));
  if (json) {
    platform::JsonObjectWriter line;
    line.Add("path", device.info.path)
        .Add("group", platform::GroupName(device.group))
        .Add("product", HexId(device.info.productId));
    location.empty() ? line.AddNull("location") : line.Add("location", location);
    line.Add("access", accessError == 0);
    accessError == 0 ? line.AddNull("error")
                     : line.Add("error", platform::ErrorTextFor(platform::Reader::kMachine, accessError));
    return line.Text();
  }
  const std::string access = accessError == 0 ? std::string(_("can open"))
                                              : platform::Format(_("cannot open: %s"), std::strerror(accessError));
  // The node and location come from outside (a udev property, a recording): shown escaped.
  return platform::Format(_("%s  %s %s  usb %s  %s"), platform::PrintableText(DeviceNodeOf(device.info.path)).c_str(),
                          _(GroupName(device.group)), HexId(device.info.productId).c_str(),
                          location.empty() ? "-" : platform::PrintableText(location).c_str(), access.c_str());
}

int NodeAccessError(const std::string& path) {
  const std::string node(DeviceNodeOf(path));
  return ::access(node.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}
