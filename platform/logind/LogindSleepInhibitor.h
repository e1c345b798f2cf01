#pragma once

#include "platform/process/SleepInhibitor.h"

namespace platform {

// Takes a block-mode inhibitor lock for sleep, shutdown and idle from the login manager on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS, where set, names another bus). The lock is the file
// descriptor the manager hands back: it holds as long as that descriptor stays open, so the bus
// connection itself is closed again at once.
class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  static constexpr char kWhat[] = "sleep:shutdown:idle";
  static constexpr char kWho[] = "rirud-uvariza";
  static constexpr char kMode[] = "block";

  SleepInhibitResult Inhibit(const std::string& why) override;
};

}  // namespace platform
