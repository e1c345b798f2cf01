#include "platform/TransferWindow.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr std::array<int, 3> kDeferredSignals = {SIGINT, SIGTERM, SIGHUP};

constexpr char kDeferredNotice[] =
    "rirud-uvariza: the firmware transfer cannot be interrupted; the program will end when it is "
    "done\n";

std::atomic<bool> windowOpen{false};
std::atomic<int> noted{0};  // the first deferred signal, 0 while none came
std::array<struct sigaction, kDeferredSignals.size()> previous{};

// What waits for the window to close. The lock makes "is it open?" and "run this when it closes"
// one step against End.
std::mutex waitingMutex;
std::vector<std::function<void()>> waiting;

// Runs in signal context: only async-signal-safe calls.
void NoteSignal(int signal) {
  int none = 0;
  if (!noted.compare_exchange_strong(none, signal)) return;
  const ssize_t ignored = ::write(STDERR_FILENO, kDeferredNotice, sizeof(kDeferredNotice) - 1);
  (void)ignored;
}

}  // namespace

void TransferWindow::Begin() {
  {
    std::lock_guard<std::mutex> lock(waitingMutex);
    if (windowOpen.exchange(true)) return;
  }
  noted.store(0);
  struct sigaction deferring {};
  deferring.sa_handler = NoteSignal;
  sigemptyset(&deferring.sa_mask);
  // Blocking calls in flight (ioctl, poll) carry on rather than fail with EINTR.
  deferring.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kDeferredSignals.size(); ++i) {
    ::sigaction(kDeferredSignals[i], &deferring, &previous[i]);
  }
}

void TransferWindow::End() {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard<std::mutex> lock(waitingMutex);
    if (!windowOpen.exchange(false)) return;
    actions.swap(waiting);
  }
  for (std::size_t i = 0; i < kDeferredSignals.size(); ++i) {
    ::sigaction(kDeferredSignals[i], &previous[i], nullptr);
  }
  if (const int signal = noted.exchange(0); signal != 0) ::raise(signal);
  for (auto& action : actions) action();
}

void TransferWindow::WhenClosed(std::function<void()> action) {
  {
    std::lock_guard<std::mutex> lock(waitingMutex);
    if (windowOpen.load()) {
      waiting.push_back(std::move(action));
      return;
    }
  }
  action();
}

bool TransferWindow::IsOpen() { return windowOpen.load(); }

void TransferWindow::IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
