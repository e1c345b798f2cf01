#include "toolkit/sdl/SdlEventWait.h"

#include <poll.h>

#include "toolkit/sdl/X11Connection.h"

namespace platform {

void SdlEventWait::Watch(SDL_Window* window) {
  if (socket_ < 0) socket_ = X11EventSocket(window);
}

bool SdlEventWait::Next(SDL_Event& event, int timeoutMs) {
  if (socket_ < 0) return SDL_WaitEventTimeout(&event, timeoutMs) == 1;
  // SDL reads all that Xlib holds before it says there is nothing: what comes after shows on the
  // socket.
  if (SDL_PollEvent(&event) == 1) return true;
  pollfd watched{socket_, POLLIN, 0};
  if (poll(&watched, 1, timeoutMs) <= 0) return false;
  return SDL_PollEvent(&event) == 1;
}

}  // namespace platform
