#include "app/tasks/DeviceList.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/tasks/DeviceText.h"
#include "hid/HidInterface.h"
#include "platform/JsonLine.h"
#include "platform/PrintableText.h"

std::string FormatListedDevice(const SupportedInterface& device, int accessError, bool json) {
  const std::string location(UsbLocationOf(device.info.path));
  if (json) {
    platform::JsonObjectWriter line;
    line.Add("path", device.info.path)
        .Add("group", platform::GroupName(device.group))
        .Add("product", HexId(device.info.productId));
    location.empty() ? line.AddNull("location") : line.Add("location", location);
    line.Add("access", accessError == 0);
    accessError == 0 ? line.AddNull("error") : line.Add("error", std::strerror(accessError));
    return line.Text();
  }
  // The path comes from outside (a udev property, a recording): shown escaped.
  return platform::PrintableText(device.info.path) + "  " + platform::GroupName(device.group) + "  product " +
         HexId(device.info.productId) + "  usb " + (location.empty() ? "-" : platform::PrintableText(location)) + "  " +
         (accessError == 0 ? std::string("can open") : "cannot open: " + std::string(std::strerror(accessError)));
}

int NodeAccessError(const std::string& path) {
  const std::string node(DeviceNodeOf(path));
  return ::access(node.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}
