#pragma once

#include <functional>
#include <string>

#include "app/tasks/VersionCheck.h"
#include "platform/DesktopNotices.h"

// --notify: a word on the desktop when a device that is offered the upgrade is plugged in. The
// udev rule starts it for the user at the seat (a systemd user unit per device and plug); it
// checks the device as --check does and, only when an upgrade is offered, shows a notice whose
// action opens the updater's window for that device.

// The setting that turns the notices off: in the settings file's key of the program,
//   number NotifyOnPlug=0
inline constexpr char kPlugNoticeSetting[] = "NotifyOnPlug";

// Whether the settings file turns the notices off (NotifyOnPlug=0). A missing file, key or value
// leaves them on.
bool PlugNoticesTurnedOff();

// The notice for a device that is offered the upgrade: "Your keyboard has firmware 5.2.1; 6.0.0 is
// available" (or the mouse's), in the program's language, with the action that opens the updater.
platform::DesktopNotice PlugNoticeFor(const DeviceVersionFound& found);

// How long a notice waits for its action before the process ends and the notice goes.
inline constexpr long long kPlugNoticeWaitMs = 30LL * 60 * 1000;

// Shows the notice for `found` when it offers an upgrade and, when the user picks its action,
// calls `openUpdater` with the device's path (which starts the updater's window in a process of
// its own and returns the reason it could not, or nothing). Returns the exit status: 0 when the
// updater was started, --check's for a device that is offered nothing, 7 for a notice that was
// dismissed or not answered, 1 when the notice or the updater could not be shown.
int ShowPlugNotice(const DeviceVersionFound& found, platform::DesktopNotices* notices,
                   const std::function<std::string(const std::string& devicePath)>& openUpdater);
