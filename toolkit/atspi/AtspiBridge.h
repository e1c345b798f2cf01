#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/io/FileDescriptor.h"
#include "toolkit/atspi/AtspiTree.h"
#include "toolkit/windowing/AccessibleTree.h"

namespace platform {

// Serves the program's windows to screen readers over the desktop's accessibility bus.
//
// When the session bus has the accessibility bus's launcher (org.a11y.Bus), or
// AT_SPI_BUS_ADDRESS names the bus, a thread of its own connects to it, registers the
// application with the registry and serves the windows described to Show (AtspiTree). Without
// that bus the thread finds out and ends; the windows go on as they would without it.
//
// Show and Remove only hand the description over under a short lock and wake the thread: the
// thread that painted the window (the dialog's, which also paints the worker's progress steps:
// Window::Update runs on the window's owner) never waits for the bus. The bus thread is not one
// of the clock's threads: it waits on the bus connections in poll() and on nothing of the
// program's, and calls `press` (which must return at once, posting to the window) when a reader
// presses a button.
class AtspiBridge final : public AccessibilityBridge {
 public:
  using Press = AtspiTree::Press;

  AtspiBridge(std::string applicationName, Press press);
  ~AtspiBridge() override;  // ends the bus thread; it is never kept waiting
  AtspiBridge(const AtspiBridge&) = delete;
  AtspiBridge& operator=(const AtspiBridge&) = delete;

  void Show(const AccessibleWindow& window) override;
  void Remove(WindowHandle window) override;
  bool Serving() const override { return !ended_.load(std::memory_order_relaxed); }

 private:
  class Connection;

  void Wake();
  void Run();
  void Serve(Connection& connection);

  const std::string applicationName_;
  const Press press_;
  FileDescriptor wake_;  // an eventfd: something was handed over, or the thread is to end
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};  // the bus thread has ended: there is no bus to serve

  std::mutex mutex_;
  // Handed over since the thread last looked: the window's newest description, or nullopt when
  // it was removed.
  std::map<std::uint64_t, std::optional<AccessibleWindow>> pending_;

  std::thread thread_;
};

}  // namespace platform
