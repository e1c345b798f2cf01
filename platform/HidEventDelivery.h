#pragma once

#include <functional>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/HidSystem.h"

namespace platform {

// The handler half of a HID backend's hotplug events: the handler slot, whether it is running,
// and HidSystem::SetEventHandler's contract, for a backend that delivers its events one at a time
// on a thread of its own.
//
// The object is guarded by the backend's own mutex: every call takes a lock on it, so that the
// backend's waits can look at its queue and at the handler under one lock. `changed` is the
// backend's condition over that mutex; it is notified whenever the handler is replaced or a
// delivery ends.
class HidEventDelivery {
 public:
  using Handler = std::function<void(const HidEvent&)>;

  explicit HidEventDelivery(Condition& changed) : changed_(changed) {}
  HidEventDelivery(const HidEventDelivery&) = delete;
  HidEventDelivery& operator=(const HidEventDelivery&) = delete;

  // HidSystem::SetEventHandler. Replaces the handler and waits, with `lock` released, until the
  // handler that is running (if any) has returned; called from inside the handler it cannot wait
  // for itself, and returns at once.
  void SetHandlerLocked(std::unique_lock<std::mutex>& lock, Handler handler);

  // On the backend's delivering thread: passes `event` to the handler, with `lock` released for
  // the call, once no SetHandlerLocked call waits any more. Returns false, and delivers nothing,
  // when no handler is set.
  bool DeliverLocked(std::unique_lock<std::mutex>& lock, const HidEvent& event);

  bool HasHandlerLocked() const { return static_cast<bool>(handler_); }
  bool DeliveringLocked() const { return delivering_; }
  // The calling thread is running the handler (and so calls into the backend from inside it).
  bool InsideHandlerLocked() const { return delivering_ && deliverer_ == std::this_thread::get_id(); }

 private:
  Condition& changed_;
  Handler handler_;
  bool delivering_ = false;
  std::thread::id deliverer_;
  int settersWaiting_ = 0;  // SetHandlerLocked calls waiting for the running handler
};

}  // namespace platform
