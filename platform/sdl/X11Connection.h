#pragma once

#include <SDL.h>

namespace platform {

// Xlib ends the whole process when its connection to the X server breaks (the server ends, the
// session is closed). A program that may be writing a device's firmware at that moment must not
// end that way: once `window` shows which connection SDL uses, a broken connection instead puts
// an SDL_QUIT into SDL's queue, which the display takes as its end, and Xlib's calls on the dead
// connection return at once. Nothing happens for windows that are not X11 windows. Call on the
// SDL thread; the first X11 window is enough.
void KeepProcessWhenX11ConnectionBreaks(SDL_Window* window);

}  // namespace platform
