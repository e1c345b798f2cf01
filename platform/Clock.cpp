#include "platform/Clock.h"

namespace platform {

bool Condition::WaitUntil(std::unique_lock<std::mutex>& lock, std::optional<Millis> deadline) {
  return clock_.Block(*this, lock, deadline);
}

void Condition::NotifyAll() { clock_.Wake(*this); }

void Clock::SleepFor(Millis ms, const std::function<void()>& meanwhile) {
  const Millis deadline = Now() + (ms > 0 ? ms : 0);
  if (meanwhile) meanwhile();
  std::mutex mutex;
  Condition condition(*this);
  std::unique_lock<std::mutex> lock(mutex);
  while (Now() < deadline) condition.WaitUntil(lock, deadline);
}

struct Thread::State {
  explicit State(Clock& clock) : done(clock) {}
  std::mutex mutex;
  Condition done;
  bool finished = false;
};

Thread Clock::StartThread(std::function<void()> body) {
  // The Thread gets its state only once the system thread exists: a Thread holding state joins
  // when it goes, and would wait for ever for a thread that never ran.
  auto state = std::make_shared<Thread::State>(*this);
  const std::uint64_t start = ThreadStarting();
  std::thread system;
  try {
    system = Launch([this, start, state, body = std::move(body)] {
      ThreadBegun(start);
      body();
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
      }
      state->done.NotifyAll();
      ThreadEnded();
    });
  } catch (...) {
    ThreadNotStarted(start);
    throw;
  }
  Thread thread;
  thread.id_ = system.get_id();
  thread.thread_ = std::move(system);
  thread.state_ = std::move(state);
  return thread;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (Joinable()) Join();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
    id_ = other.id_;
  }
  return *this;
}

Thread::~Thread() {
  if (Joinable()) Join();
}

void Thread::Join() {
  if (!state_) return;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->done.WaitUntil(lock, std::nullopt, [this] { return state_->finished; });
  }
  thread_.join();
  state_.reset();
}

}  // namespace platform
