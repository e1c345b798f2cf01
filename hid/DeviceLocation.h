#pragma once

#include <string>
#include <string_view>

// Where a device is plugged in: the USB port path its interface path carries ("1-2" in
// "...&usb_1-2:1.2", "sim-1.2" in "(usb-sim-1.2:1.2 ..."), in lower case. A device that restarts
// comes back on the same port under a new node, so this tells it apart from another device of
// the same kind. Empty when the path names no USB interface.
std::string UsbLocationOf(std::string_view path);
