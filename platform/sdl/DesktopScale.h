#pragma once

namespace platform {

// How many screen pixels the desktop gives one window pixel: GDK_SCALE when the session sets it
// (an integer), else the X resource Xft.dpi in steps of 96 dpi (192 gives 2), else 1. Never
// below 1 and never above 4.
int DesktopScale();

// The scale a "Xft.dpi: N" line of an X resource database asks for, or 0 when it has none.
int ScaleFromXResources(const char* resources);

}  // namespace platform
