#include "platform/logind/LogindSession.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {

// Frees what sd-login hands out.
struct OwnedText {
  char* text = nullptr;
  ~OwnedText() { std::free(text); }  // NOLINT(cppcoreguidelines-no-malloc): sd-login allocates with malloc
};

}  // namespace

LoginSessionFacts ReadLoginSession() {
  LoginSessionFacts facts;
  // logind makes this folder when it starts; without it nobody is ever "at the seat".
  facts.logindRuns = ::access("/run/systemd/seats/", F_OK) == 0;
  if (!facts.logindRuns) return facts;
  OwnedText session;
  if (::sd_pid_get_session(0, &session.text) < 0) return facts;  // SSH without a session, a service
  OwnedText seat;
  facts.sessionAtSeat = ::sd_session_get_seat(session.text, &seat.text) >= 0 &&
                        ::sd_session_is_active(session.text) > 0 && ::sd_session_is_remote(session.text) == 0;
  return facts;
}

}  // namespace platform
