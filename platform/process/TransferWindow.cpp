#include "platform/process/TransferWindow.h"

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
#include <system_error>
#include <thread>
#include <utility>

#include "platform/io/FileDescriptor.h"
#include "platform/io/Warning.h"
#include "platform/process/SignalNames.h"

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

// What the handlers hand to the reader thread, as two bytes: a kind, then the signal.
enum MessageKind : unsigned char {
  kEndReader = 0,
  kNotice = 1,     // the first signal held back during the transfer: say so
  kHeldStop = 2,   // the transfer ended with a signal held back: ask the run to stop
  kStopAfter = 3,  // a signal after the transfer: ask the run to stop
};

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

template <class Each>
void ForEachHeld(Each each) {
  for (const int signal : kHeldSignals) each(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

// Writes a message for the reader without ever waiting: from a handler, or from End. A full pipe
// loses it, which only a storm of signals after the transfer can cause: one stop is as good as
// many.
void SendToReader(MessageKind kind, int signal) {
  const int saved = errno;
  const unsigned char message[2] = {kind, static_cast<unsigned char>(signal)};
  const ssize_t ignored = ::write(stopWrite.Get(), message, sizeof message);
  (void)ignored;
  errno = saved;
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
  // The notice is written by the reader, through the program's messages: a handler writing to
  // standard error itself would wait for its reader, and land inside a line the terminal's writer
  // is redrawing.
  if (noted.compare_exchange_strong(none, signal)) SendToReader(kNotice, signal);
}

// Runs in signal context: only async-signal-safe calls.
void RequestStop(int signal, siginfo_t* info, void* /*context*/) {
  if (IsFault(signal) && info != nullptr && info->si_code > 0) {
    ::sigaction(signal, &previous[signal], nullptr);
    if (signal == SIGTRAP || signal == SIGSYS) ::raise(signal);
    return;
  }
  SendToReader(kStopAfter, signal);
}

void Install(int signal, const struct sigaction& action) { ::sigaction(signal, &action, &previous[signal]); }

// For a signal that is caught already: `previous` keeps the disposition from before the run
// caught it, and there is no moment without a handler in which it would end the process.
void Replace(int signal, const struct sigaction& action) { ::sigaction(signal, &action, nullptr); }

void Restore(int signal) { ::sigaction(signal, &previous[signal], nullptr); }

// After the transfer every signal held during it asks the run to stop: until the run has written
// its result and history, none that can be caught ends the process.
void CatchAfterTransfer() {
  struct sigaction stopping {};
  stopping.sa_sigaction = RequestStop;
  sigemptyset(&stopping.sa_mask);
  stopping.sa_flags = SA_RESTART | SA_SIGINFO;
  ForEachHeld([&](int signal) { Replace(signal, stopping); });
}

void SayHeldBack(int signal) {
  Warn(
      "%s held back: the firmware transfer cannot be interrupted; the program ends once the upgrade's result is "
      "known",
      SignalName(signal).c_str());
}

// Off signal context: says what the handlers noted and hands the stops to the listener. It ends
// on kEndReader, or when the pipe fails.
void ReadStopRequests() {
  while (true) {
    pollfd fd{stopRead.Get(), POLLIN, 0};
    if (::poll(&fd, 1, -1) < 0 && errno != EINTR) return;
    unsigned char message[2] = {};
    const ssize_t n = ::read(stopRead.Get(), message, sizeof message);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n != static_cast<ssize_t>(sizeof message) || message[0] == kEndReader) return;
    const int signal = message[1];
    if (message[0] == kNotice) {
      SayHeldBack(signal);
    } else if (const auto stop = Listener()) {
      stop(signal, message[0] == kHeldStop);
    }
  }
}

// The pipe and the thread the handlers need, or what stopped them: "pipe2: Too many open files".
std::string StartStopReader() {
  if (stopReader.joinable()) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("pipe2: ") + std::strerror(errno);
  stopRead = FileDescriptor(fds[0]);
  stopWrite = FileDescriptor(fds[1]);
  try {
    stopReader = std::thread(ReadStopRequests);
  } catch (const std::system_error& e) {
    stopRead = FileDescriptor();
    stopWrite = FileDescriptor();
    return std::string("pthread_create: ") + e.code().message();
  }
  return {};
}

void StopStopReader() {
  if (!stopReader.joinable()) return;
  const unsigned char end[2] = {kEndReader, 0};
  // The reader empties the pipe as it goes: the end gets in once it has read what came before.
  while (::write(stopWrite.Get(), end, sizeof end) < 0 && (errno == EINTR || errno == EAGAIN)) {
    pollfd room{stopWrite.Get(), POLLOUT, 0};
    ::poll(&room, 1, 100);
  }
  stopReader.join();
  stopRead = FileDescriptor();
  stopWrite = FileDescriptor();
}

}  // namespace

std::string TransferWindow::Begin() {
  if (windowOpen.load()) return {};
  if (!InProcessEnd()) {
    if (std::string failed = StartStopReader(); !failed.empty()) return failed;
  }
  windowOpen.store(true);
  noted.store(0);
  if (InProcessEnd()) return {};
  const bool caughtAlready = afterTransfer.exchange(false);
  struct sigaction holding {};
  holding.sa_sigaction = HoldSignal;
  sigemptyset(&holding.sa_mask);
  // Blocking calls in flight (ioctl, poll) carry on rather than fail with EINTR.
  holding.sa_flags = SA_RESTART | SA_SIGINFO;
  ForEachHeld([&](int signal) { caughtAlready ? Replace(signal, holding) : Install(signal, holding); });
  struct sigaction ignoring {};
  ignoring.sa_handler = SIG_IGN;
  sigemptyset(&ignoring.sa_mask);
  for (const int signal : kIgnoredSignals) Install(signal, ignoring);
  return {};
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
    // The reader says what was held back before the signal is raised again.
    StopStopReader();
    if (const int signal = noted.exchange(0); signal != 0) {
      if (const std::function<void()> first = BeforeActingHook()) first();
      ::raise(signal);
    }
    return;
  }
  // Every held signal goes from holding to asking the run to stop without ever ending the process.
  CatchAfterTransfer();
  afterTransfer = true;
  // Through the reader, after its notice of the same signal.
  if (const int signal = noted.exchange(0); signal != 0) SendToReader(kHeldStop, signal);
}

void TransferWindow::Listen(std::function<void(int signal, bool held)> stop) {
  const bool inProcess = static_cast<bool>(InProcessEnd());
  if (stop) {
    std::lock_guard<std::mutex> lock(listenerMutex);
    listener = std::move(stop);
    return;
  }
  if (afterTransfer.exchange(false) && !inProcess) ForEachHeld(Restore);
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
    SayHeldBack(signal);
    return;
  }
  if (const auto stop = Listener(); stop && afterTransfer.load()) {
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
