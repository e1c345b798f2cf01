#pragma once

#include "toolkit/windowing/Window.h"
#include "toolkit/windowing/WindowSystem.h"

namespace platform {

// Shows the system's busy pointer over a window's top-level window for as long as it lives:
// around work on the window's thread that keeps it from taking input for a while (a wait for a
// device to settle). Nothing is painted for it; the display draws the pointer.
class WaitCursor {
 public:
  explicit WaitCursor(const Window& window) : system_(window.System()), window_(window.Handle()) {
    if (system_ != nullptr) system_->SetBusy(window_, true);
  }
  ~WaitCursor() {
    if (system_ != nullptr) system_->SetBusy(window_, false);
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  WindowSystem* system_;
  WindowHandle window_;
};

}  // namespace platform
