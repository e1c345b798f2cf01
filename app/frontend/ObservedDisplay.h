#pragma once

#include <functional>

#include "toolkit/windowing/ForwardingDisplay.h"

// A display that passes everything on to another and, after each present, tells an observer
// which top-level window was painted and with what image. The program's --headless report,
// --screenshots and --yes watch the screens through it, whichever display shows them.
class ObservedDisplay final : public platform::ForwardingDisplay {
 public:
  using Observer = std::function<void(platform::WindowHandle window, const platform::Surface& image)>;

  ObservedDisplay(platform::Display& inner, Observer observer)
      : ForwardingDisplay(inner), observer_(std::move(observer)) {}

  void Present(platform::WindowHandle window, const platform::Surface& image, const platform::Rect& screenRect,
               const platform::Rect& changed) override {
    ForwardingDisplay::Present(window, image, screenRect, changed);
    if (observer_) observer_(window, image);
  }

 private:
  Observer observer_;
};
