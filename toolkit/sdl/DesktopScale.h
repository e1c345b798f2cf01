#pragma once

namespace platform {

// Where the desktop says how dense its screen is; 0 where a source says nothing.
struct ScaleSources {
  int environment = 0;  // GDK_SCALE
  int outputScale = 0;  // the Wayland compositor's, for a native Wayland client only
  int xResources = 0;   // Xft.dpi
};

// How many screen pixels the desktop gives one window pixel: GDK_SCALE when the session sets it
// (an integer), else the Wayland output scale when the program is a native Wayland client (the
// X resources then describe XWayland, not the screen it draws on), else the X resource Xft.dpi
// in steps of 96 dpi (192 gives 2), else 1. Never below 1 and never above 4.
int ChooseDesktopScale(const ScaleSources& sources);

// The desktop's scale as ChooseDesktopScale() takes it, reading the environment and the X
// resources. `waylandOutputScale`: the compositor's when the program draws as a native Wayland
// client, else 0.
int DesktopScale(int waylandOutputScale);

// The scale a "Xft.dpi: N" line of an X resource database asks for, or 0 when it has none.
int ScaleFromXResources(const char* resources);

}  // namespace platform
