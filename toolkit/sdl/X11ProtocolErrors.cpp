#include "toolkit/sdl/X11ProtocolErrors.h"

#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "platform/io/DebugOutput.h"
#include "platform/text/Format.h"
// X11 last: its macros (None, Bool, Status) must not reach other headers.
#include <X11/Xlib.h>

namespace platform {
namespace {

// The kinds of error noted so far: by error code and failed request (major, minor). Each kind is
// noted once, so that a request repeated in a loop does not flood the trace.
using ErrorKind = std::tuple<int, int, int>;

std::mutex notedMutex;
std::set<ErrorKind> noted;

bool FirstOfItsKind(const XErrorEvent& error) {
  const std::lock_guard<std::mutex> lock(notedMutex);
  return noted.insert({error.error_code, error.request_code, error.minor_code}).second;
}

// Called by Xlib, with the connection unlocked, on the thread whose request failed. It never hands
// the error on: the handlers before it are Xlib's, which ends the process, and SDL's, which puts
// back screen modes this program never changes and then hands on to the one it found (ours).
int NoteProtocolError(::Display* display, XErrorEvent* error) {
  if (!DebugOutputEnabled() || !FirstOfItsKind(*error)) return 0;
  char text[128] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  WriteDebugOutput(Format("display: X error %s (code %d) for request %d.%d on resource 0x%lx, ignored\n", text,
                          error->error_code, error->request_code, error->minor_code, error->resourceid));
  return 0;
}

}  // namespace

void NoteX11ProtocolErrors() { XSetErrorHandler(NoteProtocolError); }

}  // namespace platform
