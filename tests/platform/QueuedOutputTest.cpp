#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "platform/io/QueuedOutput.h"

namespace {

using platform::QueuedOutput;

// A pipe, its reading end for the test and its writing end for the output.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  // Reads what is there until `size` bytes came, for at most 30 s.
  std::string Read(std::size_t size) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[65536];
    while (text.size() < size && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fds[0], POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  int fds[2] = {-1, -1};
};

// Writing never waits for the reader: a program that does not read its pipe (or a terminal
// paused with Ctrl+S) cannot hold the thread that prints, and what waited comes out in order.
TEST(QueuedOutput, PrintingNeverWaitsForTheReader) {
  Pipe pipe;
  QueuedOutput output(pipe.fds[1]);
  std::string expected;
  for (int i = 0; i < 20000; ++i) {  // far more than a pipe holds
    const std::string line = "{\"dialog\":\"upgrade\",\"progress\":" + std::to_string(i) + "}\n";
    output.Stream() << line << std::flush;
    expected += line;
  }
  EXPECT_EQ(pipe.Read(expected.size()), expected);
  EXPECT_EQ(output.Finish(), "");
}

// Before the process ends by a signal held back during the transfer, what it printed up to the
// verdict is written out; a reader that never reads costs no more than the bound.
TEST(QueuedOutput, DrainWaitsForWhatWasHandedOverWithinItsBound) {
  Pipe pipe;
  QueuedOutput output(pipe.fds[1]);
  output.Stream() << "{\"dialog\":\"upgrade\",\"heading\":\"Firmware upgrade was successful!\"}\n" << std::flush;
  output.Drain(std::chrono::seconds(30));
  char line[256];
  const ssize_t n = read(pipe.fds[0], line, sizeof line);  // no wait: it is there already
  EXPECT_GT(n, 0);

  const std::string block(1 << 20, 'x');
  output.Stream() << block << std::flush;  // more than the pipe holds, and nobody reads
  output.Drain(std::chrono::milliseconds(10));
  EXPECT_EQ(pipe.Read(block.size()), block);
  EXPECT_EQ(output.Finish(), "");
}

// As in the program, a reader that went away makes writes fail instead of ending the process.
class IgnoringBrokenPipes : public testing::Test {
 protected:
  void SetUp() override { previous_ = signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { signal(SIGPIPE, previous_); }

 private:
  sighandler_t previous_ = SIG_DFL;
};

TEST_F(IgnoringBrokenPipes, AFailedWriteIsToldAtTheEnd) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  {
    QueuedOutput output(full);
    output.Stream() << "lost\n" << std::flush;
    output.Stream() << "unflushed";
    EXPECT_EQ(output.Finish(), "write: No space left on device");
    EXPECT_EQ(output.Finish(), "write: No space left on device");
  }
  close(full);

  Pipe closed;
  close(closed.fds[0]);
  closed.fds[0] = -1;
  QueuedOutput output(closed.fds[1]);
  output.Stream() << "nobody reads this\n";
  EXPECT_EQ(output.Finish(), "write: Broken pipe");
}

// A reader that does not keep up costs at most the limit in memory: what comes past it is lost,
// and said so at the end.
TEST(QueuedOutput, WhatDoesNotFitTheQueueIsDroppedAndToldAtTheEnd) {
  Pipe pipe;
  const std::string block(1 << 20, 'x');
  constexpr std::size_t kFitting = QueuedOutput::kMaxQueuedBytes >> 20;
  QueuedOutput output(pipe.fds[1]);
  for (std::size_t i = 0; i < kFitting + 3; ++i) output.Stream() << block << std::flush;
  std::string read;
  std::thread reader([&] { read = pipe.Read(kFitting * block.size()); });
  EXPECT_EQ(output.Finish(), "3145728 bytes were not written: more than 16 MiB waited for the reader");
  reader.join();
  EXPECT_EQ(read.size(), kFitting * block.size());
}

}  // namespace
