// The signals a transfer holds back, sent to this process for real: none of them ends it, the
// first is named on standard error, and it asks the run to stop once the transfer is over. After
// the transfer each of them asks the run to stop until nobody listens; then they end a process as
// before. Without the descriptors the handlers need, the transfer does not start.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/SignalNames.h"
#include "platform/process/TransferWindow.h"

namespace {

using platform::TransferWindow;

// What the run is asked, as a listener sees it.
class StopListener {
 public:
  StopListener() {
    TransferWindow::Listen([this](int signal, bool held) {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({signal, held});
      changed_.notify_all();
    });
  }
  ~StopListener() { TransferWindow::Listen({}); }

  // Waits, against a deadline, for the listener to have been asked `count` times.
  std::vector<std::pair<int, bool>> Await(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= count; });
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<int, bool>> requests_;
};

void (*DispositionOf(int signal))(int) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return (current.sa_flags & SA_SIGINFO) != 0 ? nullptr : current.sa_handler;
}

// Waits for `child` against a deadline; kills it if it is still running then.
std::optional<int> AwaitChild(pid_t child) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    poll(nullptr, 0, 20);
  }
  if (ended != child) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return std::nullopt;
  }
  return status;
}

// Every signal whose default ends a process and that can be caught, from the outside (as kill(1)
// sends them; raise() is the same to the handler and arrives before it returns).
std::vector<int> EndingSignals() {
  std::vector<int> signals = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT, SIGIO,
                              SIGABRT,   SIGTRAP, SIGSYS,  SIGSEGV, SIGBUS,  SIGFPE,    SIGILL};
  signals.insert(signals.end(), {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX});
  return signals;
}

class HeldSignalTest : public testing::TestWithParam<int> {
 protected:
  void TearDown() override { TransferWindow::End(); }
};

TEST_P(HeldSignalTest, DoesNotEndTheProcessAndAsksTheRunToStopAfterTheTransfer) {
  const int signal = GetParam();
  StopListener listener;
  testing::internal::CaptureStderr();
  ASSERT_EQ(TransferWindow::Begin(), "");
  ASSERT_EQ(raise(signal), 0);
  ASSERT_EQ(raise(signal), 0);  // a second one changes nothing
  for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) EXPECT_EQ(DispositionOf(stop), SIG_IGN) << stop;
  TransferWindow::End();
  // The notice comes before the request to stop, from the same reader.
  const auto requests = listener.Await(1);
  const std::string errors = testing::internal::GetCapturedStderr();

  EXPECT_EQ(errors, "rirud-uvariza: " + platform::SignalName(signal) +
                        " held back: the firmware transfer cannot be interrupted; the program ends once the "
                        "upgrade's result is known\n");
  EXPECT_EQ(requests, (std::vector<std::pair<int, bool>>{{signal, true}}));
  EXPECT_NE(DispositionOf(SIGTSTP), SIG_IGN) << "the terminal's stop signals are back";
}

INSTANTIATE_TEST_SUITE_P(EveryEndingSignal, HeldSignalTest, testing::ValuesIn(EndingSignals()),
                         [](const testing::TestParamInfo<int>& row) {
                           std::string name = platform::SignalName(row.param);
                           std::erase(name, '+');
                           return name;
                         });

// A bad memory access of the process itself is not a request from outside: held back, the
// program would carry on in a broken state. It ends the process as it would have.
TEST(HeldSignalsTest, AFaultOfTheProcessItselfIsNotHeld) {
  constexpr int kNoPage = 2;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A page that may not be touched: the store faults in the kernel, not in the compiler's eyes.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) _exit(kNoPage);
    TransferWindow::Begin();
    *static_cast<volatile int*>(page) = 1;
    _exit(0);  // carried on after the fault
  }
  const std::optional<int> status = AwaitChild(child);
  ASSERT_TRUE(status.has_value()) << "the faulting child went on running";
  // Ended by the fault, or by a sanitizer's report of it; never as if nothing had happened.
  EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == kNoPage) << "no page to fault on";
}

// From the transfer to the wait for the restarted device and back (a second upgrade in one run),
// SIGTERM sent all the while: it is held or asks the run to stop, and never finds the process
// without a handler.
TEST(StopSignalsTest, NoMomentOfTheTransfersEndsLeavesTheProcessUnguarded) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    TransferWindow::Listen([](int, bool) {});
    TransferWindow::Begin();  // before the first SIGTERM: until then it ends the process, rightly
    std::atomic<bool> done{false};
    std::thread sender([&] {
      while (!done.load()) kill(getpid(), SIGTERM);
    });
    for (int i = 0; i < 2000; ++i) {
      TransferWindow::End();
      TransferWindow::Begin();
    }
    TransferWindow::End();
    done = true;
    sender.join();
    _exit(0);
  }
  const std::optional<int> status = AwaitChild(child);
  ASSERT_TRUE(status.has_value()) << "the child went on running";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << (WIFSIGNALED(*status) ? "ended by " + platform::SignalName(WTERMSIG(*status)) : "exited");
}

// At "Reprogramming the device now" and in the wait for the restarted device, SIGQUIT, SIGUSR1 or
// SIGALRM end the run as SIGTERM does: with its result and history written.
TEST(StopSignalsTest, AfterTheTransferEveryEndingSignalAsksTheRunToStopUntilNobodyListens) {
  const std::vector<int> signals = EndingSignals();
  {
    StopListener listener;
    ASSERT_EQ(TransferWindow::Begin(), "");
    TransferWindow::End();
    std::vector<std::pair<int, bool>> expected;
    for (const int signal : signals) {
      ASSERT_EQ(raise(signal), 0) << platform::SignalName(signal);
      expected.emplace_back(signal, false);
      // One at a time: the pipe to the reader holds a few, and the order is what is checked.
      listener.Await(expected.size());
    }
    EXPECT_EQ(listener.Await(signals.size()), expected);
  }
  for (const int signal : signals) EXPECT_EQ(DispositionOf(signal), SIG_DFL) << platform::SignalName(signal);
}

// Lowers the limit of open descriptors to those open now, for as long as it lives.
class DescriptorsAtTheirLimit {
 public:
  DescriptorsAtTheirLimit() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int next = open("/dev/null", O_RDONLY | O_CLOEXEC);  // the lowest free descriptor
    if (next >= 0) close(next);
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(next);
    setrlimit(RLIMIT_NOFILE, &tight);
  }
  ~DescriptorsAtTheirLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorsAtTheirLimit(const DescriptorsAtTheirLimit&) = delete;
  DescriptorsAtTheirLimit& operator=(const DescriptorsAtTheirLimit&) = delete;

 private:
  rlimit saved_{};
};

// Without the pipe the handlers need, the guarantee could not be kept after the transfer: the
// window does not open, nothing is held, and the caller learns the system call and its error.
TEST(StopSignalsTest, WithoutDescriptorsTheWindowDoesNotOpenAndSaysWhy) {
  StopListener listener;
  std::string refused;
  {
    const DescriptorsAtTheirLimit limit;
    refused = TransferWindow::Begin();
  }
  EXPECT_EQ(refused, std::string("pipe2: ") + std::strerror(EMFILE));
  EXPECT_FALSE(TransferWindow::IsOpen());
  EXPECT_EQ(DispositionOf(SIGTERM), SIG_DFL);
  EXPECT_EQ(DispositionOf(SIGTSTP), SIG_DFL);
  // With descriptors again, it opens.
  EXPECT_EQ(TransferWindow::Begin(), "");
  TransferWindow::End();
}

}  // namespace
