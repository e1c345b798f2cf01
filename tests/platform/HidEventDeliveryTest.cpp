// HidSystem::SetEventHandler's contract as the backends keep it, on the virtual clock: a clock
// that aborts when every thread waits for nothing also catches a handler that waits for itself.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "platform/Clock.h"
#include "platform/HidEventDelivery.h"

namespace {

using platform::HidEvent;
using platform::HidEventKind;
using platform::Millis;

// A backend's delivering side: one thread that delivers the events it is given, in order.
class HidEventDeliveryTest : public ::testing::Test {
 protected:
  // Delivers one event on a thread of its own; the result says whether a handler took it.
  platform::Thread DeliverSoon(std::optional<bool>& delivered) {
    return clock.StartThread([this, &delivered] {
      std::unique_lock lock(mutex);
      delivered = delivery.DeliverLocked(lock, HidEvent{HidEventKind::Arrival, "/dev/hidraw2"});
    });
  }

  void SetHandler(platform::HidEventDelivery::Handler handler) {
    std::unique_lock lock(mutex);
    delivery.SetHandlerLocked(lock, std::move(handler));
  }

  platform::VirtualClock clock;
  std::mutex mutex;
  platform::Condition changed{clock};
  platform::HidEventDelivery delivery{changed};
};

TEST_F(HidEventDeliveryTest, ClearingTheHandlerWaitsForTheRunningOneToReturn) {
  Millis returnedAt = -1;
  SetHandler([&](const HidEvent&) {
    clock.SleepFor(100);
    returnedAt = clock.Now();
  });
  std::optional<bool> delivered;
  platform::Thread deliverer = DeliverSoon(delivered);
  clock.SleepFor(10);  // the handler is running now

  SetHandler({});
  EXPECT_EQ(returnedAt, 100) << "the clearing call returned while the handler still ran";
  deliverer.Join();
  EXPECT_EQ(delivered, true);

  deliverer = DeliverSoon(delivered);
  deliverer.Join();
  EXPECT_EQ(delivered, false) << "an event reached a cleared handler";
}

TEST_F(HidEventDeliveryTest, ANewHandlerIsSetOnlyOnceTheRunningOneHasReturned) {
  // The running handler clears itself as it ends; set before that, the new one would be cleared.
  SetHandler([&](const HidEvent&) {
    clock.SleepFor(100);
    std::unique_lock lock(mutex);
    delivery.SetHandlerLocked(lock, {});
  });
  std::optional<bool> delivered;
  platform::Thread deliverer = DeliverSoon(delivered);
  clock.SleepFor(10);  // the handler is running now

  int newCalls = 0;
  SetHandler([&](const HidEvent&) { ++newCalls; });
  EXPECT_EQ(clock.Now(), 100) << "the new handler was set while the old one still ran";
  deliverer.Join();

  deliverer = DeliverSoon(delivered);
  deliverer.Join();
  EXPECT_EQ(delivered, true) << "the old handler's clearing undid the new handler";
  EXPECT_EQ(newCalls, 1);
}

TEST_F(HidEventDeliveryTest, AHandlerThatClearsItselfDoesNotWaitForItselfAndIsNotCalledAgain) {
  int calls = 0;
  bool insideSeen = false;
  SetHandler([&](const HidEvent&) {
    ++calls;
    std::unique_lock lock(mutex);
    insideSeen = delivery.InsideHandlerLocked();
    delivery.SetHandlerLocked(lock, {});
  });
  std::optional<bool> delivered;
  DeliverSoon(delivered).Join();
  EXPECT_EQ(delivered, true);
  EXPECT_TRUE(insideSeen);
  {
    std::unique_lock lock(mutex);
    EXPECT_FALSE(delivery.InsideHandlerLocked());
    EXPECT_FALSE(delivery.HasHandlerLocked());
  }

  DeliverSoon(delivered).Join();
  EXPECT_EQ(delivered, false);
  EXPECT_EQ(calls, 1);
}

}  // namespace
