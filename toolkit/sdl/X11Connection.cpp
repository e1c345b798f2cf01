#include "toolkit/sdl/X11Connection.h"

#include <SDL_syswm.h>

#include <atomic>
// X11 last: its macros (None, Bool, Status) must not reach other headers.
#include <X11/Xlib.h>

namespace platform {
namespace {

// Xlib's own handler would print a message of its own; the display says in its words what went.
int QuietIoError(::Display*) { return 0; }

std::atomic<bool> broken{false};

// Called by Xlib once the connection has broken, instead of exit().
void ConnectionBroken(::Display*, void*) { broken.store(true); }

}  // namespace

void KeepProcessWhenX11ConnectionBreaks(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XSetIOErrorHandler(QuietIoError);
  XSetIOErrorExitHandler(info.info.x11.display, ConnectionBroken, nullptr);
}

bool X11ConnectionBroken() { return broken.load(); }

int X11EventSocket(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
  return ConnectionNumber(info.info.x11.display);
}

}  // namespace platform
