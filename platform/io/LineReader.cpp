#include "platform/io/LineReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

LineReader::LineReader(int fd, std::size_t maxLine, std::uint64_t maxFile)
    : fd_(fd), maxLine_(maxLine), maxFile_(maxFile) {}

bool LineReader::Fill() {
  if (state_ != Result::kLine) return false;
  if (read_ >= maxFile_) {
    // One byte more tells a file of exactly the limit from a longer one.
    char probe;
    ssize_t n;
    do {
      n = ::read(fd_, &probe, 1);
    } while (n < 0 && errno == EINTR);
    state_ = n == 0 ? Result::kEnd : n > 0 ? Result::kTooLarge : Result::kError;
    return false;
  }
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_, maxFile_ - read_));
  ssize_t n;
  do {
    n = ::read(fd_, buffer_, room);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    state_ = n == 0 ? Result::kEnd : Result::kError;
    return false;
  }
  read_ += static_cast<std::uint64_t>(n);
  start_ = 0;
  end_ = static_cast<std::size_t>(n);
  return true;
}

LineReader::Result LineReader::Next(std::string& line) {
  line.clear();
  bool tooLong = false;
  bool any = false;
  while (true) {
    if (start_ == end_ && !Fill()) {
      // A line the file limit or an error cut short is not the file's last line.
      if (!any || state_ != Result::kEnd) return state_;
      // The last line has no line feed.
      ++lineNumber_;
      whole_ = false;
      return tooLong ? Result::kTooLong : Result::kLine;
    }
    any = true;
    const char* begin = buffer_ + start_;
    const void* feed = std::memchr(begin, '\n', end_ - start_);
    const std::size_t length = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - begin) : end_ - start_;
    if (!tooLong && line.size() + length > maxLine_) {
      tooLong = true;
      line.clear();
      line.shrink_to_fit();
    }
    if (!tooLong) line.append(begin, length);
    start_ += feed ? length + 1 : length;
    if (feed) {
      ++lineNumber_;
      whole_ = true;
      return tooLong ? Result::kTooLong : Result::kLine;
    }
  }
}

}  // namespace platform
