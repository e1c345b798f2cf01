#pragma once

#include <string>

namespace platform {

// Which of SDL's video drivers to ask for, in order, on this session: a Wayland session whose
// compositor can take input (it offers a seat, shared-memory buffers and desktop windows) gets
// the native Wayland driver first and X11 (XWayland) as the fallback; any other session gets SDL's
// own choice. A compositor without a seat (a headless one, for example) is left to X11: SDL's
// Wayland driver cannot work without one, and nobody could click the dialogs anyway.
// Empty means no preference. The user's own SDL_VIDEODRIVER always wins.
std::string PreferredVideoDrivers();

}  // namespace platform
