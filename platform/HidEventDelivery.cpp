#include "platform/HidEventDelivery.h"

namespace platform {

void HidEventDelivery::SetHandlerLocked(std::unique_lock<std::mutex>& lock, Handler handler) {
  const bool stopping = !handler;
  handler_ = std::move(handler);
  changed_.NotifyAll();
  if (stopping && !InsideHandlerLocked()) {
    changed_.WaitUntil(lock, std::nullopt, [this] { return !delivering_; });
  }
}

bool HidEventDelivery::DeliverLocked(std::unique_lock<std::mutex>& lock, const HidEvent& event) {
  // A copy, called without the lock: the handler may replace itself, or call into the backend,
  // while it runs. The copy is destroyed before the lock is taken again, as what it captured may
  // call into the backend as it goes.
  Handler handler = handler_;
  if (!handler) return false;
  delivering_ = true;
  deliverer_ = std::this_thread::get_id();
  lock.unlock();
  handler(event);
  handler = nullptr;
  lock.lock();
  delivering_ = false;
  deliverer_ = {};
  changed_.NotifyAll();
  return true;
}

}  // namespace platform
