#include "platform/TransferWindow.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/FileDescriptor.h"
#include "platform/SignalNames.h"
#include "platform/Warning.h"

namespace platform {
namespace {

// Every signal whose default action ends the process and that a handler may catch; the real-time
// signals the C library leaves to programs are added at run time. SIGPIPE is ignored for the
// whole run instead.
constexpr int kHeldSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT, SIGIO,
                                SIGABRT,   SIGTRAP, SIGSYS,  SIGSEGV, SIGBUS,  SIGFPE,    SIGILL};
// These also come from the process's own faults; only those sent by another process are held.
constexpr int kFaultSignals[] = {SIGTRAP, SIGSYS, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kIgnoredSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// After the transfer these ask the run to stop.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

constexpr char kNoticeStart[] = "rirud-uvariza: ";
constexpr char kNoticeEnd[] =
    " held back: the firmware transfer cannot be interrupted; the program ends once the upgrade's result is "
    "known";

std::atomic<bool> windowOpen{false};
std::atomic<int> noted{0};                      // the first held signal, 0 while none came
std::atomic<bool> afterTransfer{false};         // the stop signals ask a listener to stop
std::array<struct sigaction, NSIG> previous{};  // by signal number, saved by Begin and by End

std::mutex listenerMutex;
std::function<void(int, bool)> listener;
FileDescriptor stopRead;
FileDescriptor stopWrite;  // non-blocking: the handler never waits
std::thread stopReader;

std::mutex beforeActingMutex;
std::function<void()> beforeActing;

// Set while a test runs the program in its own process: where the process would end by a signal.
std::mutex inProcessMutex;
std::function<void(int)> inProcessEnd;

std::function<void(int)> InProcessEnd() {
  std::lock_guard<std::mutex> lock(inProcessMutex);
  return inProcessEnd;
}

std::function<void()> BeforeActingHook() {
  std::lock_guard<std::mutex> lock(beforeActingMutex);
  return beforeActing;
}

std::function<void(int, bool)> Listener() {
  std::lock_guard<std::mutex> lock(listenerMutex);
  return listener;
}

template <std::size_t N>
bool IsOneOf(const int (&signals)[N], int signal) {
  return std::find(std::begin(signals), std::end(signals), signal) != std::end(signals);
}

bool IsFault(int signal) { return IsOneOf(kFaultSignals, signal); }

bool IsStopSignal(int signal) { return IsOneOf(kStopSignals, signal); }

template <class Each>
void ForEachHeld(Each each) {
  for (const int signal : kHeldSignals) each(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

// "rirud-uvariza: SIGQUIT held back: ...", for the handler (into `out`) and for Deliver.
std::size_t FormatNotice(int signal, char* out, std::size_t size) {
  std::size_t at = 0;
  for (const char* c = kNoticeStart; *c != '\0' && at + 1 < size; ++c) out[at++] = *c;
  at += SignalName(signal, out + at, size - at);
  for (const char* c = kNoticeEnd; *c != '\0' && at + 1 < size; ++c) out[at++] = *c;
  out[at] = '\0';
  return at;
}

// Runs in signal context: only async-signal-safe calls.
void HoldSignal(int signal, siginfo_t* info, void* /*context*/) {
  if (IsFault(signal) && info != nullptr && info->si_code > 0) {
    // The process's own fault: under the disposition it had, a bad access faults again on return;
    // a trap or a refused system call does not, so it is raised again.
    ::sigaction(signal, &previous[signal], nullptr);
    if (signal == SIGTRAP || signal == SIGSYS) ::raise(signal);
    return;
  }
  int none = 0;
  if (!noted.compare_exchange_strong(none, signal)) return;
  char line[200];
  std::size_t length = FormatNotice(signal, line, sizeof line - 1);
  line[length++] = '\n';
  const ssize_t ignored = ::write(STDERR_FILENO, line, length);
  (void)ignored;
}

// Runs in signal context: only async-signal-safe calls.
void RequestStop(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  const ssize_t ignored = ::write(stopWrite.Get(), &byte, 1);
  (void)ignored;
  errno = saved;
}

void Install(int signal, const struct sigaction& action) { ::sigaction(signal, &action, &previous[signal]); }

// For a signal that is caught already: `previous` keeps the disposition from before the run
// caught it, and there is no moment without a handler in which it would end the process.
void Replace(int signal, const struct sigaction& action) { ::sigaction(signal, &action, nullptr); }

void Restore(int signal) { ::sigaction(signal, &previous[signal], nullptr); }

void CatchStopSignals() {
  struct sigaction stopping {};
  stopping.sa_handler = RequestStop;
  sigemptyset(&stopping.sa_mask);
  stopping.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) Replace(signal, stopping);
}

// Hands the stop signals to the listener, off signal context. A zero byte ends it.
void ReadStopRequests() {
  while (true) {
    pollfd fd{stopRead.Get(), POLLIN, 0};
    if (::poll(&fd, 1, -1) < 0 && errno != EINTR) return;
    unsigned char byte = 0;
    const ssize_t n = ::read(stopRead.Get(), &byte, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0 || byte == 0) return;
    if (const auto stop = Listener()) stop(byte, false);
  }
}

bool StartStopReader() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    Warn("signals after the transfer end the program: pipe2: %s", std::strerror(errno));
    return false;
  }
  stopRead = FileDescriptor(fds[0]);
  stopWrite = FileDescriptor(fds[1]);
  ::fcntl(stopWrite.Get(), F_SETFL, O_NONBLOCK);
  stopReader = std::thread(ReadStopRequests);
  return true;
}

void StopStopReader() {
  if (!stopReader.joinable()) return;
  const unsigned char end = 0;
  while (::write(stopWrite.Get(), &end, 1) < 0 && errno == EINTR) {
  }
  stopReader.join();
  stopRead = FileDescriptor();
  stopWrite = FileDescriptor();
}

}  // namespace

void TransferWindow::Begin() {
  if (windowOpen.exchange(true)) return;
  noted.store(0);
  if (InProcessEnd()) return;
  const bool stopSignalsCaught = afterTransfer.exchange(false);
  struct sigaction holding {};
  holding.sa_sigaction = HoldSignal;
  sigemptyset(&holding.sa_mask);
  // Blocking calls in flight (ioctl, poll) carry on rather than fail with EINTR.
  holding.sa_flags = SA_RESTART | SA_SIGINFO;
  ForEachHeld([&](int signal) {
    if (stopSignalsCaught && IsStopSignal(signal)) {
      Replace(signal, holding);
    } else {
      Install(signal, holding);
    }
  });
  struct sigaction ignoring {};
  ignoring.sa_handler = SIG_IGN;
  sigemptyset(&ignoring.sa_mask);
  for (const int signal : kIgnoredSignals) Install(signal, ignoring);
}

void TransferWindow::End() {
  if (!windowOpen.exchange(false)) return;
  const std::function<void(int, bool)> stop = Listener();
  if (const std::function<void(int)> ended = InProcessEnd()) {
    const int signal = noted.exchange(0);
    afterTransfer = static_cast<bool>(stop);
    if (signal != 0) stop ? stop(signal, true) : ended(signal);
    return;
  }
  for (const int ignored : kIgnoredSignals) Restore(ignored);
  // The signal held back is taken only once the handler is gone: one that comes meanwhile is
  // still acted on.
  if (!stop) {
    ForEachHeld(Restore);
    if (const int signal = noted.exchange(0); signal != 0) {
      if (const std::function<void()> first = BeforeActingHook()) first();
      ::raise(signal);
    }
    return;
  }
  // The stop signals go from holding to asking the run to stop without ever ending the process.
  CatchStopSignals();
  ForEachHeld([](int held) {
    if (!IsStopSignal(held)) Restore(held);
  });
  afterTransfer = true;
  if (const int signal = noted.exchange(0); signal != 0) stop(signal, true);
}

void TransferWindow::Listen(std::function<void(int signal, bool held)> stop) {
  const bool inProcess = static_cast<bool>(InProcessEnd());
  if (stop) {
    {
      std::lock_guard<std::mutex> lock(listenerMutex);
      listener = std::move(stop);
    }
    // Without the reader the handler has nowhere to write: the signals keep their dispositions.
    if (!inProcess && !stopReader.joinable() && !StartStopReader()) {
      std::lock_guard<std::mutex> lock(listenerMutex);
      listener = nullptr;
    }
    return;
  }
  if (afterTransfer.exchange(false) && !inProcess) {
    for (const int signal : kStopSignals) Restore(signal);
  }
  StopStopReader();
  std::lock_guard<std::mutex> lock(listenerMutex);
  listener = nullptr;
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
  if (windowOpen.load()) {
    int none = 0;
    if (!noted.compare_exchange_strong(none, signal)) return;
    // The handler's own line, through the program's messages rather than straight to descriptor 2.
    char line[200];
    FormatNotice(signal, line, sizeof line);
    Warn("%s", line + sizeof kNoticeStart - 1);
    return;
  }
  if (const auto stop = Listener(); stop && afterTransfer.load() && IsStopSignal(signal)) {
    stop(signal, false);
    return;
  }
  if (const std::function<void(int)> ended = InProcessEnd()) ended(signal);
}

void TransferWindow::ResetForTesting() {
  windowOpen.store(false);
  noted.store(0);
  afterTransfer.store(false);
}

bool TransferWindow::IsOpen() { return windowOpen.load(); }

void TransferWindow::IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
