#pragma once

#include <optional>
#include <ostream>

#include "app/outcome/ExitStatus.h"
#include "engine/DeviceSummary.h"
#include "engine/FirmwareVersion.h"
#include "platform/Clock.h"
#include "platform/HidSystem.h"

// --check: the engine's detection and version check without any screen. It opens the device,
// unlocks it and asks its version, as detection always does, and sends nothing more; then it
// prints the device, its version and what an upgrade would do (one JSON line with `json`):
//   {"check":"upgrade-available","exit":7,"device":{"group":"keyboard","product":"0074",
//    "path":"...","model":14,"version":"5.2.1"},"firmware":"6.0.0"}
// "check" is one of upgrade-available, up-to-date, not-found, no-access, no-answer, busy.
// A no-access line adds "cause" (the case: rule-missing, rule-not-applied, no-logind, no-seat,
// not-in-group or granted) and "fix" (the command that mends it, "" where none does) where the
// system could be asked.
// Returns the exit status: 7 upgrade available, 3 current, 4 no device, 5 no access, 1 no answer.
// The caller holds the single-instance lock: no other updater may be talking to the device.
int RunVersionCheck(platform::HidSystem& system, platform::Clock& clock, bool json, std::ostream& out);

// What --check finds, without printing it: the exit status --check would end with
// (ExitStatus::kDeclined when an upgrade is offered), the device detection found, and the firmware
// the program carries. It sends the device what --check sends: the unlock and the version query.
struct DeviceVersionFound {
  ExitStatus verdict;
  std::optional<DeviceSummary> device;
  FirmwareVersion firmware;
};
DeviceVersionFound FindDeviceVersion(platform::HidSystem& system, platform::Clock& clock);
// --check turned away because another updater runs: with `json` the line a script reads for every
// other outcome too, {"check":"busy","exit":6,"device":null,"firmware":"6.0.0"}; nothing on
// standard output otherwise (the caller has said why on standard error). Returns 6.
int ReportBusyCheck(bool json, std::ostream& out);
