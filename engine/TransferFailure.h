#pragma once

#include <string>
#include <string_view>

#include "hid/DeviceLink.h"

// The line that says why a transfer stopped: what was being sent, to which device, and what went
// wrong, for example "write block 201 of 432 to /dev/hidraw2: No such device". `step` names the
// command ("start transfer", "write block 201 of 432"); `result` is what SendCommand returned
// for it, and the link's verdicts explain a result of 1.
std::string DescribeTransferFailure(std::string_view step, const DeviceLink& link, int result);

// Writes that line to standard error (platform::Warn), where the --debug trace also goes.
void ReportTransferFailure(std::string_view step, const DeviceLink& link, int result);
