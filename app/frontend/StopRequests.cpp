#include "app/frontend/StopRequests.h"

#include <utility>

#include "platform/process/SignalNames.h"

namespace {

std::string Seconds(platform::Millis ms) { return std::to_string(ms / 1000) + " s"; }

}  // namespace

StopRequests::StopRequests(platform::Clock& clock, std::optional<platform::Millis> restartTimeout, Actions actions)
    : clock_(clock), actions_(std::move(actions)), changed_(clock), waitLimit_(restartTimeout) {
  if (waitLimit_) waitLimitCause_ = "the --restart-timeout of " + Seconds(*waitLimit_);
  timeoutThread_ = clock_.StartThread([this] { WatchTimeout(); });
}

StopRequests::~StopRequests() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.NotifyAll();
  }
  if (timeoutThread_.Joinable()) timeoutThread_.Join();
}

void StopRequests::Painted(std::uint64_t window, bool awaitingDevice, std::optional<platform::Point> exitAt) {
  Due due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (awaitingDevice) {
      if (awaiting_ != window) {
        awaiting_ = window;
        awaitingSince_ = clock_.Now();
        changed_.NotifyAll();
      }
      if (endWait_) due = CloseWait(window, stopCause_);
    } else if (awaiting_ == window) {
      awaiting_.reset();
      changed_.NotifyAll();
    }
    if (exitAt) {
      verdict_ = window;
      exitAt_ = *exitAt;
      if (atVerdict_) due.click = PressExit().click;
    } else if (verdict_ == window) {
      verdict_.reset();
    }
  }
  Act(due);
}

void StopRequests::Signalled(int signal, bool held) {
  Due due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    atVerdict_ = true;
    if (held && (!waitLimit_ || *waitLimit_ > kHeldStopWaitMs)) {
      waitLimit_ = kHeldStopWaitMs;
      waitLimitCause_ = platform::SignalName(signal) + ", held back during the transfer, " + Seconds(kHeldStopWaitMs) +
                        " into the wait,";
      changed_.NotifyAll();
    }
    if (!held && !endWait_) {
      endWait_ = true;
      stopCause_ = platform::SignalName(signal);
      if (awaiting_) due = CloseWait(*awaiting_, stopCause_);
    }
    if (verdict_) due.click = PressExit().click;
  }
  Act(due);
}

std::string StopRequests::WaitEndedBy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waitEndedBy_;
}

StopRequests::Due StopRequests::CloseWait(std::uint64_t window, std::string cause) {
  Due due;
  if (!closed_.insert(window).second) return due;
  if (waitEndedBy_.empty()) waitEndedBy_ = std::move(cause);
  due.close = window;
  return due;
}

StopRequests::Due StopRequests::PressExit() {
  Due due;
  if (verdict_ && pressed_.insert(*verdict_).second) due.click = exitAt_;
  return due;
}

void StopRequests::Act(const Due& due) const {
  if (due.close && actions_.close) actions_.close(*due.close);
  if (due.click && actions_.click) actions_.click(*due.click);
}

void StopRequests::WatchTimeout() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!finished_) {
    std::optional<platform::Millis> deadline;
    if (waitLimit_ && awaiting_ && !closed_.contains(*awaiting_)) deadline = awaitingSince_ + *waitLimit_;
    if (changed_.WaitUntil(lock, deadline) || finished_ || !deadline || clock_.Now() < *deadline) continue;
    const Due due = CloseWait(*awaiting_, waitLimitCause_);
    lock.unlock();
    Act(due);
    lock.lock();
  }
}
