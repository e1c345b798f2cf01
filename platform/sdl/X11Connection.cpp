#include "platform/sdl/X11Connection.h"

#include <SDL_syswm.h>
// X11 last: its macros (None, Bool, Status) must not reach other headers.
#include <X11/Xlib.h>

namespace platform {
namespace {

// Xlib's own handler would print a message of its own; the display says in its words what went.
int QuietIoError(::Display*) { return 0; }

// Called by Xlib once the connection has broken, instead of exit(): the display's end goes to the
// SDL thread's queue like any event.
void ConnectionBroken(::Display*, void*) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
}

}  // namespace

void KeepProcessWhenX11ConnectionBreaks(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  XSetIOErrorHandler(QuietIoError);
  XSetIOErrorExitHandler(info.info.x11.display, ConnectionBroken, nullptr);
}

}  // namespace platform
