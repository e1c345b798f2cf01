#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/windowing/AccessibleTree.h"

namespace platform {

// The program's windows as objects on the accessibility bus: the application at the root path,
// each window a frame under it, each of the window's nodes a child of its frame; the interfaces
// of the desktop's accessibility protocol that a screen reader uses on them (Accessible,
// Application, Component, Text, Action, Value) and the events it speaks from (focus, text and
// name changes, value changes, children added and removed).
//
// Lives on the bus thread alone: the bus calls its handlers from sd_bus_process on that thread,
// and that thread hands it every change of the windows.
class AtspiTree {
 public:
  using Press = std::function<void(WindowHandle window, int controlId)>;
  using TimePoint = std::chrono::steady_clock::time_point;

  // A reader learns of a moving progress bar this often at most: more would be spoken over.
  static constexpr std::chrono::milliseconds kValueEventInterval{250};

  static constexpr char kRootPath[] = "/org/a11y/atspi/accessible/root";

  // Publishes the objects on `bus` (not owned; it outlives the tree). The application is named
  // `applicationName` until a window with a title is shown, and then by that title, translated as
  // the window shows it. `press` is called on the bus thread when a reader presses a button; it
  // must return at once.
  AtspiTree(sd_bus* bus, std::string applicationName, Press press);
  ~AtspiTree();
  AtspiTree(const AtspiTree&) = delete;
  AtspiTree& operator=(const AtspiTree&) = delete;

  // 0, or the negative errno of the object registration that failed.
  int PublishResult() const { return publishResult_; }

  // The registry's desktop, the application's parent, from the answer to the registration.
  void SetDesktop(std::string busName, std::string path);

  // The window as it is now (shown for the first time, or changed): takes it and tells readers
  // what changed. Value changes sooner than kValueEventInterval after the last one are told
  // when EmitDueValues is called at or after ValueDue().
  void Update(const AccessibleWindow& window, TimePoint now);
  void Remove(WindowHandle window);
  std::optional<TimePoint> ValueDue() const { return valueDue_; }
  void EmitDueValues(TimePoint now);

 private:
  struct Found;
  friend struct AtspiHandlers;

  std::optional<Found> Find(const char* path) const;
  std::string FramePath(WindowHandle window) const;
  std::string NodePath(WindowHandle window, const AccessibleNode& node) const;

  void WindowAdded(std::size_t index);
  void WindowChanged(const AccessibleWindow& before, const AccessibleWindow& after, TimePoint now);
  void NodeChanged(const AccessibleWindow& window, const AccessibleNode& before, const AccessibleNode& after,
                   TimePoint now);
  void ValueChanged(const AccessibleWindow& window, const AccessibleNode& node, TimePoint now);
  void FocusGained(const std::string& path);

  // One event signal: `member` of `interface` from `path`, with its detail, two numbers and the
  // value `appendData` appends inside a variant of `dataSignature`.
  void Emit(const std::string& path, const char* interface, const char* member, const std::string& detail, int detail1,
            int detail2, const char* dataSignature, const std::function<int(sd_bus_message*)>& appendData);
  void EmitReference(const std::string& path, const char* member, const std::string& detail, int index,
                     const std::string& childPath);
  void EmitName(const std::string& path, const std::string& name);

  sd_bus* bus_;
  std::string applicationName_;
  Press press_;
  std::string uniqueName_;
  std::string desktopBusName_;
  std::string desktopPath_;
  int applicationId_ = 0;                  // set by the registry
  std::vector<AccessibleWindow> windows_;  // in the order they were first shown
  std::vector<sd_bus_slot*> slots_;
  int publishResult_ = 0;

  std::optional<TimePoint> lastValueEvent_;
  std::optional<TimePoint> valueDue_;
};

}  // namespace platform
