#pragma once

#include <string>
#include <vector>

namespace platform {

// What this session's Wayland compositor (WAYLAND_DISPLAY) offers the program, read once over a
// connection of its own before SDL starts.
struct WaylandSession {
  // Which of SDL's video drivers to ask for, in order: a compositor that can take input (it
  // offers a seat, shared-memory buffers and desktop windows) gets the native Wayland driver
  // first and X11 (XWayland) as the fallback; any other session gets SDL's own choice. A
  // compositor without a seat (a headless one, for example) is left to X11: SDL's Wayland driver
  // cannot work without one, and nobody could click the dialogs anyway. Empty means no
  // preference. The user's own SDL_VIDEODRIVER always wins.
  std::string videoDrivers;
  // The compositor's output scale (the largest over its outputs), or 0 when it says none.
  int outputScale = 0;
};

WaylandSession ProbeWaylandSession();

// The scale the program takes from the compositor's outputs: the largest, because SDL gives a
// new high-density window the buffer scale of the densest output, and a window drawn for the
// densest screen stays sharp there and is only scaled down elsewhere. 0 for no outputs (or none
// that says its scale).
int ScaleFromOutputs(const std::vector<int>& outputScales);

}  // namespace platform
