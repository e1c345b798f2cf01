#pragma once

#include <optional>
#include <string>
#include <vector>

#include "toolkit/graphics/Geometry.h"
#include "toolkit/windowing/Window.h"

namespace platform {

// What a window shows, told in the terms of the desktop's accessibility layer: the tree a screen
// reader reads and drives. The window's own code describes itself this way on its thread; a
// bridge (the accessibility bus) serves the description to other processes.

enum class AccessibleRole { kLabel, kPushButton, kProgressBar };

struct AccessibleValue {
  double current = 0;
  double minimum = 0;
  double maximum = 0;

  bool operator==(const AccessibleValue&) const = default;
};

struct AccessibleNode {
  AccessibleRole role = AccessibleRole::kLabel;
  // Tells this node apart from its siblings for the window's whole life ("heading", "close",
  // "button0", "progress"): a node with the same key on the next screen is the same object, whose
  // name or value changed.
  std::string key;
  std::string name;  // UTF-8; for a label its whole text
  Rect screenRect;
  bool focusable = false;
  bool focused = false;
  // Push buttons: the control id that a press of this button clicks.
  int controlId = 0;
  std::optional<AccessibleValue> value;  // progress bars

  bool operator==(const AccessibleNode&) const = default;
};

struct AccessibleWindow {
  WindowHandle window;
  std::string title;  // UTF-8: the window's title, which names the program in task bars
  std::string name;   // UTF-8: what the window shows as its heading
  Rect screenRect;
  std::vector<AccessibleNode> children;  // in reading order

  bool operator==(const AccessibleWindow&) const = default;
};

// Where the windows' descriptions go. Both calls come from the thread that painted or destroyed
// the window and return at once: a bridge with work to do does it on a thread of its own.
class AccessibilityBridge {
 public:
  virtual ~AccessibilityBridge() = default;

  // The window as it is now; replaces what was shown for it before.
  virtual void Show(const AccessibleWindow& window) = 0;
  // The window is gone.
  virtual void Remove(WindowHandle window) = 0;
  // False once the bridge knows nobody can read the windows (the desktop has no accessibility
  // bus, or it went away): describing them is then work for nothing. Any thread.
  virtual bool Serving() const { return true; }
};

}  // namespace platform
