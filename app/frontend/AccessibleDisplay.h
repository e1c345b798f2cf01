#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "toolkit/windowing/AccessibleTree.h"
#include "toolkit/windowing/ForwardingDisplay.h"
#include "toolkit/windowing/WindowSystem.h"

// A display that passes everything on to another and tells screen readers what each skinned
// dialog shows: after each present it describes the dialog (DescribeAccessibleWindow) and hands
// the description to a bridge, which serves it on the desktop's accessibility bus; a reader's
// press of a button comes back as a message posted to the dialog, which clicks it on its own
// thread as the space bar would.
class AccessibleDisplay final : public platform::ForwardingDisplay {
 public:
  // Where a reader's press goes: post it to the dialog (any thread, returns at once).
  using Press = std::function<void(platform::WindowHandle window, int controlId)>;
  using OpenBridge = std::function<std::unique_ptr<platform::AccessibilityBridge>(Press press)>;

  AccessibleDisplay(platform::Display& inner, const OpenBridge& open);
  ~AccessibleDisplay() override;

  // The window system whose dialogs are described and pressed; null before it exists and once
  // it is gone.
  void Watch(platform::WindowSystem* windows);

  void Present(platform::WindowHandle window, const platform::Surface& image, const platform::Rect& screenRect,
               const platform::Rect& changed) override;
  void TopLevelHidden(platform::WindowHandle window) override;
  void TopLevelDestroyed(platform::WindowHandle window) override;

 private:
  void PostPress(platform::WindowHandle window, int controlId);
  void Forget(platform::WindowHandle window);

  std::mutex windowsMutex_;  // held while a press is posted, so the system stays while it is used
  platform::WindowSystem* windows_ = nullptr;
  std::atomic<platform::WindowSystem*> painting_{nullptr};  // the same, read where windows paint

  std::mutex describedMutex_;
  std::map<std::uint64_t, platform::AccessibleWindow> described_;  // window -> last description

  std::unique_ptr<platform::AccessibilityBridge> bridge_;  // last: it goes first, with its thread
};
