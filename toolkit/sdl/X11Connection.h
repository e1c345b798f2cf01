#pragma once

#include <SDL.h>

namespace platform {

// Xlib ends the whole process when its connection to the X server breaks (the server ends, the
// session is closed). A program that may be writing a device's firmware at that moment must not
// end that way: once `window` shows which connection SDL uses, a broken connection is only noted
// (X11ConnectionBroken), and Xlib's calls on the dead connection return at once. Nothing happens
// for windows that are not X11 windows. Call on the SDL thread; the first X11 window is enough.
void KeepProcessWhenX11ConnectionBreaks(SDL_Window* window);

// Whether the connection watched above has broken. Read it on the SDL thread between waits: the
// break is found inside SDL's own calls, where nothing may be asked of SDL. (An SDL_QUIT pushed
// from there would wake the waiting thread through SDL's second connection to the same dead
// server, whose break Xlib answers with exit().)
bool X11ConnectionBroken();

// The socket of the X connection `window`'s events come on; -1 for a window that is not an X11
// window.
int X11EventSocket(SDL_Window* window);

}  // namespace platform
