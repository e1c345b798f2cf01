#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "platform/Clock.h"

namespace platform {

namespace {

// A participant's permission to run, one at a time (Scheduling::kOneAtATime).
struct Turn {
  bool granted = false;
  std::condition_variable cv;
};

}  // namespace

// One blocked thread. Lives on the waiting thread's stack; touched only under Impl::mutex.
struct Condition::Waiter {
  Condition* condition = nullptr;
  std::list<Waiter*>::iterator position;
  std::optional<Millis> deadline;
  std::uint64_t order = 0;
  bool woken = false;
  bool timedOut = false;
  bool outsider = false;  // a thread that does not take part; it never holds time back
  std::condition_variable cv;
  Turn turn;  // one at a time: granted once it is this thread's turn after being woken
};

struct VirtualClock::Impl {
  using Key = std::tuple<Millis, std::uint64_t, Condition::Waiter*>;

  std::mutex mutex;
  Millis now = 0;
  int participants = 0;
  int blocked = 0;
  std::uint64_t nextOrder = 0;
  std::set<Key> timed;  // waiters with a deadline, earliest first

  // One at a time: whether a participant runs, and who runs next, in the order they got ready.
  bool oneAtATime = false;
  bool running = false;
  std::deque<Turn*> ready;
  std::uint64_t nextStart = 1;
  std::map<std::uint64_t, std::unique_ptr<Turn>> starting;  // threads started, not yet begun

  int refusedStarts = 0;  // thread starts still to fail, for tests of a system at its limits

  // Removes a waiter from every list and lets it run (one at a time: lets it wait for its turn).
  // Caller holds `mutex`.
  void Release(Condition::Waiter& w, bool timedOut) {
    w.condition->waiters_.erase(w.position);
    if (w.deadline) timed.erase(Key{*w.deadline, w.order, &w});
    w.woken = true;
    w.timedOut = timedOut;
    --blocked;
    if (w.outsider) --participants;
    if (oneAtATime && !w.outsider) {
      ready.push_back(&w.turn);
    } else {
      w.cv.notify_one();
    }
  }

  // While every participant is blocked, moves time to the earliest deadline and releases the one
  // waiter due first. Only one at a time, so that equal deadlines resolve in a fixed order.
  void AdvanceIfIdle() {
    if (participants == 0 || blocked < participants) return;
    if (timed.empty()) {
      std::fprintf(stderr,
                   "virtual clock: all %d threads are blocked at %lld ms and nothing is due; "
                   "aborting instead of hanging\n",
                   participants, static_cast<long long>(now));
      std::abort();
    }
    auto [deadline, order, waiter] = *timed.begin();
    (void)order;
    if (deadline > now) now = deadline;
    Release(*waiter, true);
  }

  // One at a time: when nobody runs, gives the next ready thread its turn, moving time on first
  // when nobody is ready.
  void Dispatch() {
    while (!running) {
      if (!ready.empty()) {
        Turn* next = ready.front();
        ready.pop_front();
        running = true;
        next->granted = true;
        next->cv.notify_one();
        return;
      }
      if (participants == 0 || blocked < participants) return;
      AdvanceIfIdle();
    }
  }

  void LetOthersRun() {
    if (oneAtATime) {
      Dispatch();
    } else {
      AdvanceIfIdle();
    }
  }
};

namespace {
// The virtual clock the current thread takes part in, if any.
thread_local const void* tlsParticipantOf = nullptr;
}  // namespace

VirtualClock::VirtualClock(Scheduling scheduling) : impl_(std::make_unique<Impl>()) {
  impl_->participants = 1;
  impl_->oneAtATime = scheduling == Scheduling::kOneAtATime;
  impl_->running = impl_->oneAtATime;  // the constructing thread
  tlsParticipantOf = impl_.get();
}

VirtualClock::~VirtualClock() {
  if (tlsParticipantOf == impl_.get()) tlsParticipantOf = nullptr;
}

Millis VirtualClock::Now() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->now;
}

bool VirtualClock::Block(Condition& condition, std::unique_lock<std::mutex>& lock, std::optional<Millis> deadline) {
  Impl& impl = *impl_;
  std::unique_lock<std::mutex> clockLock(impl.mutex);
  if (deadline && *deadline <= impl.now) return false;

  Condition::Waiter w;
  w.condition = &condition;
  w.deadline = deadline;
  w.order = impl.nextOrder++;
  w.outsider = tlsParticipantOf != impl_.get();
  condition.waiters_.push_back(&w);
  w.position = std::prev(condition.waiters_.end());
  if (deadline) impl.timed.insert(Impl::Key{*deadline, w.order, &w});
  if (w.outsider) ++impl.participants;
  ++impl.blocked;

  lock.unlock();
  const bool takesTurns = impl.oneAtATime && !w.outsider;
  if (takesTurns) impl.running = false;
  impl.LetOthersRun();
  if (takesTurns) {
    w.turn.cv.wait(clockLock, [&w] { return w.turn.granted; });
  } else {
    w.cv.wait(clockLock, [&w] { return w.woken; });
  }
  clockLock.unlock();
  lock.lock();
  return !w.timedOut;
}

void VirtualClock::Wake(Condition& condition) {
  std::lock_guard<std::mutex> clockLock(impl_->mutex);
  while (!condition.waiters_.empty()) impl_->Release(*condition.waiters_.front(), false);
  // Woken by a thread that does not take part while nobody runs: someone must take the turn.
  if (impl_->oneAtATime) impl_->Dispatch();
}

std::uint64_t VirtualClock::ThreadStarting() {
  std::lock_guard<std::mutex> clockLock(impl_->mutex);
  ++impl_->participants;
  if (!impl_->oneAtATime) return 0;
  // The new thread's place in line is taken now, on the starting thread, so that it does not
  // depend on when the machine gets the thread going.
  const std::uint64_t start = impl_->nextStart++;
  auto turn = std::make_unique<Turn>();
  impl_->ready.push_back(turn.get());
  impl_->starting.emplace(start, std::move(turn));
  impl_->Dispatch();
  return start;
}

void VirtualClock::ThreadBegun(std::uint64_t start) {
  tlsParticipantOf = impl_.get();
  if (!impl_->oneAtATime) return;
  std::unique_lock<std::mutex> clockLock(impl_->mutex);
  const auto found = impl_->starting.find(start);
  Turn& turn = *found->second;
  turn.cv.wait(clockLock, [&turn] { return turn.granted; });
  impl_->starting.erase(found);
}

void VirtualClock::ThreadEnded() {
  tlsParticipantOf = nullptr;
  std::lock_guard<std::mutex> clockLock(impl_->mutex);
  --impl_->participants;
  if (impl_->oneAtATime) impl_->running = false;
  impl_->LetOthersRun();
}

void VirtualClock::ThreadNotStarted(std::uint64_t start) {
  std::lock_guard<std::mutex> clockLock(impl_->mutex);
  --impl_->participants;
  if (!impl_->oneAtATime) return;
  const auto found = impl_->starting.find(start);
  if (found == impl_->starting.end()) return;
  std::erase(impl_->ready, found->second.get());
  impl_->starting.erase(found);
}

std::thread VirtualClock::Launch(std::function<void()> run) {
  {
    std::lock_guard<std::mutex> clockLock(impl_->mutex);
    if (impl_->refusedStarts > 0) {
      --impl_->refusedStarts;
      throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
    }
  }
  return Clock::Launch(std::move(run));
}

void VirtualClock::RefuseThreadStarts(int count) {
  std::lock_guard<std::mutex> clockLock(impl_->mutex);
  impl_->refusedStarts = count;
}

VirtualClock::Participation::Participation(VirtualClock& clock) : clock_(clock) {
  clock_.ThreadBegun(clock_.ThreadStarting());
}

VirtualClock::Participation::~Participation() { clock_.ThreadEnded(); }

}  // namespace platform
