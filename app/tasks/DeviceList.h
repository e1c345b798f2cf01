#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/tasks/DeviceChoice.h"

// What --list prints: one line per supported device present, as text or as JSON:
//   /dev/hidraw2  keyboard 0074  usb 1-2  can open            (the node; --device takes it)
//   {"path":"/dev/hidraw2?...","group":"keyboard","product":"0074","location":"1-2","access":true,"error":null}
// `accessError` is 0 when this user may open the device, else the errno that says why not.
std::string FormatListedDevice(const SupportedInterface& device, int accessError, bool json);

// Whether this user may open the node of an interface path for reading and writing, asked of the
// file system without opening it: 0, or the errno.
int NodeAccessError(const std::string& path);
