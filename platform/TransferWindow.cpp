#include "platform/TransferWindow.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/Warning.h"

namespace platform {
namespace {

constexpr std::array<int, 3> kDeferredSignals = {SIGINT, SIGTERM, SIGHUP};

constexpr char kDeferredNotice[] =
    "rirud-uvariza: the firmware transfer cannot be interrupted; the program will end when it is "
    "done\n";

std::atomic<bool> windowOpen{false};
std::atomic<int> noted{0};  // the first deferred signal, 0 while none came
std::array<struct sigaction, kDeferredSignals.size()> previous{};

std::mutex beforeActingMutex;
std::function<void()> beforeActing;

// Set while a test runs the program in its own process: where the process would end by a signal.
std::mutex inProcessMutex;
std::function<void(int)> inProcessEnd;

std::function<void(int)> InProcessEnd() {
  std::lock_guard<std::mutex> lock(inProcessMutex);
  return inProcessEnd;
}

// Runs in signal context: only async-signal-safe calls.
void NoteSignal(int signal) {
  int none = 0;
  if (!noted.compare_exchange_strong(none, signal)) return;
  const ssize_t ignored = ::write(STDERR_FILENO, kDeferredNotice, sizeof(kDeferredNotice) - 1);
  (void)ignored;
}

}  // namespace

void TransferWindow::Begin() {
  if (windowOpen.exchange(true)) return;
  noted.store(0);
  if (InProcessEnd()) return;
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
  if (!windowOpen.exchange(false)) return;
  if (const std::function<void(int)> ended = InProcessEnd()) {
    if (const int signal = noted.exchange(0); signal != 0) ended(signal);
    return;
  }
  for (std::size_t i = 0; i < kDeferredSignals.size(); ++i) {
    ::sigaction(kDeferredSignals[i], &previous[i], nullptr);
  }
  if (const int signal = noted.exchange(0); signal != 0) {
    std::function<void()> first;
    {
      std::lock_guard<std::mutex> lock(beforeActingMutex);
      first = beforeActing;
    }
    if (first) first();
    ::raise(signal);
  }
}

void TransferWindow::BeforeActing(std::function<void()> then) {
  std::lock_guard<std::mutex> lock(beforeActingMutex);
  beforeActing = std::move(then);
}

void TransferWindow::HandleInProcess(std::function<void(int signal)> ended) {
  std::lock_guard<std::mutex> lock(inProcessMutex);
  inProcessEnd = std::move(ended);
}

void TransferWindow::Deliver(int signal) {
  if (!windowOpen.load()) {
    if (const std::function<void(int)> ended = InProcessEnd()) ended(signal);
    return;
  }
  int none = 0;
  if (!noted.compare_exchange_strong(none, signal)) return;
  // The handler's own line, through the program's messages rather than straight to descriptor 2.
  std::string_view notice(kDeferredNotice);
  notice.remove_prefix(kProgramName.size() + 2);
  notice.remove_suffix(1);
  Warn("%.*s", static_cast<int>(notice.size()), notice.data());
}

void TransferWindow::ResetForTesting() {
  windowOpen.store(false);
  noted.store(0);
}

bool TransferWindow::IsOpen() { return windowOpen.load(); }

void TransferWindow::IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
