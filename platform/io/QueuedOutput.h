#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace platform {

// Standard output written on a thread of its own. What the front ends print while a device is
// upgraded must never wait for whoever reads it: a terminal paused with Ctrl+S, a pipe into a
// program that does not read, a FIFO or a slow disk would otherwise hold the thread that painted
// the screen, and with it the worker that waits for the paint. Text written to Stream() is
// handed over at each flush, whole, and written in that order. When more than kMaxQueuedBytes
// wait, later text is dropped rather than kept, and Finish says so.
//
// The writer waits on the file, not on the program's clock: a write that blocks must not hold
// the clock's time either. Stream() is for one thread at a time (the reports lock their own).
class QueuedOutput {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 16 << 20;

  // Writes to `fd`, which stays its caller's.
  explicit QueuedOutput(int fd);
  ~QueuedOutput();
  QueuedOutput(const QueuedOutput&) = delete;
  QueuedOutput& operator=(const QueuedOutput&) = delete;

  std::ostream& Stream() { return stream_; }

  // Waits until everything handed over so far is written (or writing failed), for at most
  // `bound`: before the process ends by a signal, say, which would lose what still waits.
  void Drain(std::chrono::milliseconds bound);

  // Flushes Stream(), waits until everything handed over is written (or writing failed) and
  // ends the thread. Returns an empty string, or what went wrong: "write: No space left on
  // device", or that text was dropped. Later calls return the same.
  std::string Finish();

 private:
  class Buffer final : public std::streambuf {
   public:
    explicit Buffer(QueuedOutput& owner) : owner_(owner) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    QueuedOutput& owner_;
    std::string pending_;
  };

  void Hand(std::string text);
  void Run();
  bool WriteAll(const std::string& text);  // false after a failed write (error_ set)

  int fd_;
  Buffer buffer_{*this};
  std::ostream stream_{&buffer_};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  std::size_t droppedBytes_ = 0;
  bool finishing_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace platform
