#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Reads a file line by line with a limit on the length of a line and on the whole file, so that
// a hostile file (one endless line, /dev/zero, a sparse file of many gigabytes) costs no more
// memory than the limits, and a line too long is skipped to its end without being kept.
class LineReader {
 public:
  enum class Result {
    kLine,      // `line` holds the next line, without its line feed
    kTooLong,   // the next line was longer than the line limit; it was skipped
    kEnd,       // the end of the file
    kTooLarge,  // the file went on past the file limit; nothing more is read
    kError,     // read failed; errno says why
  };

  // Reads from `fd`, which stays its caller's.
  LineReader(int fd, std::size_t maxLine, std::uint64_t maxFile);

  Result Next(std::string& line);

  // Whether the last line returned ended with a line feed (a last line may be cut short).
  bool Whole() const { return whole_; }
  // The number of the last line returned or skipped, from 1.
  int LineNumber() const { return lineNumber_; }

 private:
  bool Fill();  // false at the end, at the file limit or on an error (see state_)

  int fd_;
  std::size_t maxLine_;
  std::uint64_t maxFile_;
  std::uint64_t read_ = 0;
  char buffer_[16384];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  Result state_ = Result::kLine;  // kEnd, kTooLarge or kError once reading stopped
  bool whole_ = true;
  int lineNumber_ = 0;
};

}  // namespace platform
