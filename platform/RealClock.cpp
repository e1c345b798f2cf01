#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/Clock.h"

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

// A sleep wakes up some tens of microseconds after the time it asked for, more on a busy
// machine. The device protocol sleeps twice per report exchange, hundreds of times per
// transfer, so those late wake-ups add up to a visible share of the transfer. A wait sleeps to
// this much before its deadline and yields the processor until the deadline for the rest: it
// ends at the deadline for at most this much processor time per wait.
constexpr std::chrono::microseconds kPreciseTail{100};

// Sleeps until `until` on the monotonic clock (the one steady_clock reads) or a little later;
// interrupted sleeps go on to the same absolute time.
void SleepUntil(Steady::time_point until) {
  const auto sinceEpoch = until.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace

Millis RealClock::Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch()).count();
}

void RealClock::SleepFor(Millis ms, const std::function<void()>& meanwhile) {
  // The kernel may also let a sleep run late by the thread's timer slack (50 us by default) to
  // batch wake-ups; asking for none keeps the sleep's own part short.
  static thread_local const bool precise = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)precise;
  // The deadline comes from the wait's start, so time spent getting here is not slept twice.
  const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
  if (meanwhile) meanwhile();
  if (Steady::now() >= deadline) return;
  SleepUntil(deadline - kPreciseTail);
  while (Steady::now() < deadline) std::this_thread::yield();
}

bool RealClock::Block(Condition& condition, std::unique_lock<std::mutex>& lock, std::optional<Millis> deadline) {
  if (!deadline) {
    condition.realCv_.wait(lock);
    return true;
  }
  const Steady::time_point until{std::chrono::milliseconds(*deadline)};
  return condition.realCv_.wait_until(lock, until) == std::cv_status::no_timeout;
}

void RealClock::Wake(Condition& condition) { condition.realCv_.notify_all(); }

}  // namespace platform
