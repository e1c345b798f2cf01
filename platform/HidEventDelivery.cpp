#include "platform/HidEventDelivery.h"

namespace platform {

void HidEventDelivery::SetHandlerLocked(std::unique_lock<std::mutex>& lock, Handler handler) {
  // The running handler is let finish before the new one is set, so that what it does as it
  // ends (clearing itself, say) cannot undo the new one. No delivery starts meanwhile, or it
  // would call the old handler again after this returned.
  if (delivering_ && !InsideHandlerLocked()) {
    ++settersWaiting_;
    changed_.WaitUntil(lock, std::nullopt, [this] { return !delivering_; });
    --settersWaiting_;
  }
  handler_ = std::move(handler);
  changed_.NotifyAll();
}

bool HidEventDelivery::DeliverLocked(std::unique_lock<std::mutex>& lock, const HidEvent& event) {
  changed_.WaitUntil(lock, std::nullopt, [this] { return settersWaiting_ == 0; });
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
