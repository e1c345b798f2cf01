#pragma once

#include <SDL.h>

namespace platform {

// Waits for SDL's next event on the SDL thread.
//
// On X11 the wait is on the X connection's socket, and SDL is only asked for what has come. SDL's
// own wait would, for each event it reads while waiting, send a wake-up to one of our windows over
// a second connection of its; a window destroyed just after may be gone by the time the server
// reads that request, which then fails. Nothing else wakes this thread through SDL, so the
// wake-up is not needed. Elsewhere (Wayland) SDL waits itself: its wake-up there names no window.
class SdlEventWait {
 public:
  // From now on the wait watches the connection `window`'s events come on; the first window is
  // enough. Nothing changes for windows that are not X11 windows.
  void Watch(SDL_Window* window);

  // The next event, within `timeoutMs`; false when none came.
  bool Next(SDL_Event& event, int timeoutMs);

 private:
  int socket_ = -1;  // the X connection's, once watched
};

}  // namespace platform
