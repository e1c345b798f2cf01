#pragma once

#include <string_view>

#include "toolkit/windowing/Display.h"

namespace platform {

// A display that passes every call on to another. Displays that watch or change one kind of call
// derive from it and override only that one, so a call the interface gains reaches the display
// underneath through all of them.
class ForwardingDisplay : public Display {
 public:
  // `inner` is only kept here, so a derived display may pass one of its own members.
  explicit ForwardingDisplay(Display& inner) : inner_(inner) {}

  void Attach(WindowSystem* system) override { inner_.Attach(system); }
  Rect ScreenBounds() override { return inner_.ScreenBounds(); }
  int Scale() override { return inner_.Scale(); }
  void TopLevelShown(WindowHandle window, const Rect& screenRect, std::u16string_view title) override {
    inner_.TopLevelShown(window, screenRect, title);
  }
  void TopLevelHidden(WindowHandle window) override { inner_.TopLevelHidden(window); }
  void TopLevelMoved(WindowHandle window, const Rect& screenRect) override { inner_.TopLevelMoved(window, screenRect); }
  void TopLevelDestroyed(WindowHandle window) override { inner_.TopLevelDestroyed(window); }
  void Present(WindowHandle window, const Surface& image, const Rect& screenRect, const Rect& changed) override {
    inner_.Present(window, image, screenRect, changed);
  }
  void Raise(WindowHandle window) override { inner_.Raise(window); }
  void TopLevelBusy(WindowHandle window, bool busy) override { inner_.TopLevelBusy(window, busy); }

 private:
  Display& inner_;
};

}  // namespace platform
