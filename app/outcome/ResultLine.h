#pragma once

#include <string>

#include "app/outcome/RunOutcome.h"

// The last line of a machine-readable run, without its newline:
//   {"result":"upgraded","exit":0,"device":{"group":"keyboard","product":"0074",
//    "path":"/dev/hidraw3","model":14,"version":"5.2.1"},"new_version":"6.0.0","firmware":"6.0.0"}
// "device" is null when no supported device answered, "new_version" when no version was read
// after a restart. No field depends on the language of the screens.
std::string FormatResultLine(const RunOutcome& outcome);
