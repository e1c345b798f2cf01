#pragma once

#include <functional>
#include <string>
#include <thread>

#include "app/frontend/LineSource.h"
#include "platform/io/FileDescriptor.h"

// Reads standard input line by line on a thread of its own and hands each line (without its
// line break) to `line`, then calls `ended` once at the end of input (or when it cannot be read).
// Both run on the reader thread. The destructor stops the thread, also while it waits for input.
// A line longer than kMaxLineBytes answers nothing and is skipped whole without being kept (one
// message says so, the first time): endless input without a line break costs no memory.
class StandardInputReader final : public LineSource {
 public:
  static constexpr std::size_t kMaxLineBytes = 4096;

  StandardInputReader(std::function<void(std::string)> line, std::function<void()> ended, int fd = 0);
  ~StandardInputReader() override;
  StandardInputReader(const StandardInputReader&) = delete;
  StandardInputReader& operator=(const StandardInputReader&) = delete;

 private:
  void Run();

  std::function<void(std::string)> line_;
  std::function<void()> ended_;
  int fd_;
  platform::FileDescriptor stopRead_;  // readable once the destructor asks the thread to stop
  platform::FileDescriptor stopWrite_;
  std::thread thread_;
};
