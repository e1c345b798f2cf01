#include "app/frontend/AccessibleDisplay.h"

#include <optional>

#include "ui/dialogs/AccessibleScreen.h"
#include "ui/dialogs/CBitmapMessageBox.h"

AccessibleDisplay::AccessibleDisplay(platform::Display& inner, const OpenBridge& open) : ForwardingDisplay(inner) {
  if (open) {
    bridge_ = open([this](platform::WindowHandle window, int controlId) { PostPress(window, controlId); });
  }
}

AccessibleDisplay::~AccessibleDisplay() { bridge_.reset(); }

void AccessibleDisplay::Watch(platform::WindowSystem* windows) {
  painting_.store(windows);
  std::lock_guard<std::mutex> lock(windowsMutex_);
  windows_ = windows;
}

void AccessibleDisplay::Present(platform::WindowHandle window, const platform::Surface& image,
                                const platform::Rect& screenRect, const platform::Rect& changed) {
  ForwardingDisplay::Present(window, image, screenRect, changed);
  platform::WindowSystem* windows = painting_.load();
  // Without a reader, the painting thread (for a progress step, the transfer's) does no more
  // than it did before there were readers.
  if (!bridge_ || !bridge_->Serving() || windows == nullptr) return;
  // Called on the thread that painted the window, which owns it.
  auto* box = dynamic_cast<CBitmapMessageBox*>(windows->Lookup(window));
  if (box == nullptr) return;
  std::optional<platform::AccessibleWindow> previous;
  {
    std::lock_guard<std::mutex> lock(describedMutex_);
    if (const auto it = described_.find(window.value); it != described_.end()) previous = it->second;
  }
  platform::AccessibleWindow now = DescribeAccessibleWindow(*box, windows->Focus(), previous ? &*previous : nullptr);
  // A pointer passing over a button repaints it and changes nothing a reader hears.
  if (previous && *previous == now) return;
  bridge_->Show(now);
  std::lock_guard<std::mutex> lock(describedMutex_);
  described_[window.value] = std::move(now);
}

void AccessibleDisplay::TopLevelHidden(platform::WindowHandle window) {
  ForwardingDisplay::TopLevelHidden(window);
  Forget(window);
}

void AccessibleDisplay::TopLevelDestroyed(platform::WindowHandle window) {
  ForwardingDisplay::TopLevelDestroyed(window);
  Forget(window);
}

void AccessibleDisplay::Forget(platform::WindowHandle window) {
  {
    std::lock_guard<std::mutex> lock(describedMutex_);
    if (described_.erase(window.value) == 0) return;
  }
  if (bridge_) bridge_->Remove(window);
}

void AccessibleDisplay::PostPress(platform::WindowHandle window, int controlId) {
  std::lock_guard<std::mutex> lock(windowsMutex_);
  if (windows_ != nullptr) windows_->PostMessage(window, CBitmapMessageBox::WM_PRESS_BUTTON, controlId);
}
