#pragma once

namespace platform {

// What systemd-logind says about the calling process's login, as far as a udev rule that
// grants the user at the seat (uaccess) depends on it.
struct LoginSessionFacts {
  bool logindRuns = false;     // logind keeps seats on this system
  bool sessionAtSeat = false;  // the process's session is local, active and attached to a seat
};

LoginSessionFacts ReadLoginSession();

}  // namespace platform
