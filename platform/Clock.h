#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

// Milliseconds on a clock's own time line (real: since an arbitrary start; virtual: since 0).
using Millis = std::int64_t;

class Clock;

// Something threads wait for. Every blocking wait in the program (sleeps, message waits,
// cross-thread sends, joins) is a wait on a Condition, so that the virtual clock can tell when
// every participating thread is blocked and time may jump to the earliest deadline.
//
// Use it like a condition variable: change the shared state under your mutex, then NotifyAll();
// wait with the same mutex held, in a loop over your predicate (or with the predicate overload).
class Condition {
 public:
  explicit Condition(Clock& clock) : clock_(clock) {}
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // Releases `lock`, blocks until notified or until `deadline` (absolute, on the clock) passes,
  // and takes `lock` again. Returns false when the deadline passed. Spurious returns are allowed.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::optional<Millis> deadline);

  // Waits until `ready()` holds or the deadline passes; returns ready().
  template <class Pred>
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::optional<Millis> deadline, Pred ready) {
    while (!ready()) {
      if (!WaitUntil(lock, deadline)) return ready();
    }
    return true;
  }

  // Wakes every thread waiting on this condition.
  void NotifyAll();

  Clock& GetClock() const { return clock_; }

 private:
  friend class RealClock;
  friend class VirtualClock;
  Clock& clock_;
  std::condition_variable realCv_;  // used by the real clock
  struct Waiter;
  std::list<Waiter*> waiters_;  // used by the virtual clock, under its own lock
};

// A thread started through a clock. Joining is a clock wait, so a join never stalls virtual time.
// The destructor joins if the thread was not joined yet.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&&) noexcept;
  ~Thread();

  bool Joinable() const { return state_ != nullptr; }
  void Join();
  std::thread::id Id() const { return id_; }

 private:
  friend class Clock;
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::thread::id id_;
};

// Time and waiting for the whole program. Two implementations: RealClock for real use and
// VirtualClock (a discrete-event clock) for tests.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual Millis Now() = 0;
  void SleepFor(Millis ms) { SleepFor(ms, nullptr); }
  // Waits until `ms` after the call, doing `meanwhile` (when set) first: its time counts
  // towards the wait, and when it takes longer the wait ends as soon as it returns. A caller
  // that must wait anyway can get its own work done in the wait instead of after it.
  virtual void SleepFor(Millis ms, const std::function<void()>& meanwhile);

  // Starts `body` on a new thread that takes part in this clock. When the system cannot start
  // one (a process or memory limit), throws std::system_error as std::thread does, and leaves
  // nothing behind: no Thread to join, no participant the virtual clock would wait for.
  Thread StartThread(std::function<void()> body);

 protected:
  friend class Condition;
  friend class Thread;
  virtual bool Block(Condition& condition, std::unique_lock<std::mutex>& lock, std::optional<Millis> deadline) = 0;
  virtual void Wake(Condition& condition) = 0;
  // ThreadStarting runs on the starting thread before the new thread exists, ThreadBegun first
  // (with what ThreadStarting returned) and ThreadEnded last on the new thread; the virtual clock
  // counts participants with them.
  virtual std::uint64_t ThreadStarting() { return 0; }
  virtual void ThreadBegun(std::uint64_t /*start*/) {}
  virtual void ThreadEnded() {}
  // Undoes ThreadStarting when the thread could not be started.
  virtual void ThreadNotStarted(std::uint64_t /*start*/) {}
  // Makes the system thread; the virtual clock can refuse, as a system at its limits does.
  virtual std::thread Launch(std::function<void()> run) { return std::thread(std::move(run)); }
};

// Wall-clock time from std::chrono::steady_clock.
class RealClock final : public Clock {
 public:
  Millis Now() override;
  // Returns `ms` real milliseconds after the call, as close to that as the machine allows and
  // never before (not rounded to the millisecond grid of Now()). The last 100 us or so are
  // waited out awake, yielding the processor.
  using Clock::SleepFor;
  void SleepFor(Millis ms, const std::function<void()>& meanwhile) override;

 protected:
  bool Block(Condition& condition, std::unique_lock<std::mutex>& lock, std::optional<Millis> deadline) override;
  void Wake(Condition& condition) override;
};

// Discrete-event time for tests. Time stands still while any participating thread runs; when
// every participant is blocked on a Condition, time jumps to the earliest deadline and the
// waiters due then wake, in deadline order (ties in the order they began to wait). The thread
// that constructs the clock participates, and so does every thread started through it.
//
// If every participant is blocked and none has a deadline, nothing can ever happen again: the
// clock reports the deadlock on standard error and aborts, so a broken test fails instead of
// hanging.
//
// Threads that are woken run alongside the thread that woke them, as the machine schedules
// them. With Scheduling::kOneAtATime only one participant runs at any moment instead: a woken
// thread, and a new one, waits for its turn until the running thread blocks, and turns go in the
// order the threads were woken or started. A run then takes the same course on every machine
// under any load. Code that holds a mutex while it waits on a Condition of another mutex would
// hang there (no participant could take the first), so this is for tests that want to replay
// exactly.
class VirtualClock final : public Clock {
 public:
  enum class Scheduling { kAsWoken, kOneAtATime };

  explicit VirtualClock(Scheduling scheduling = Scheduling::kAsWoken);
  ~VirtualClock() override;

  Millis Now() override;

  // For a thread not started through the clock (for example a test's helper thread) to take part
  // while the returned object lives.
  class Participation {
   public:
    explicit Participation(VirtualClock& clock);
    ~Participation();
    Participation(const Participation&) = delete;
    Participation& operator=(const Participation&) = delete;

   private:
    VirtualClock& clock_;
  };

 protected:
  bool Block(Condition& condition, std::unique_lock<std::mutex>& lock, std::optional<Millis> deadline) override;
  void Wake(Condition& condition) override;
  std::uint64_t ThreadStarting() override;
  void ThreadBegun(std::uint64_t start) override;
  void ThreadEnded() override;
  void ThreadNotStarted(std::uint64_t start) override;
  std::thread Launch(std::function<void()> run) override;

 public:
  // The next `count` thread starts fail with EAGAIN, as they do under a process limit.
  void RefuseThreadStarts(int count);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
