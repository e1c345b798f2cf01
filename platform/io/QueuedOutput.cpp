#include "platform/io/QueuedOutput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

QueuedOutput::Buffer::int_type QueuedOutput::Buffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
  return traits_type::not_eof(c);
}

std::streamsize QueuedOutput::Buffer::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, static_cast<std::size_t>(count));
  return count;
}

int QueuedOutput::Buffer::sync() {
  if (!pending_.empty()) owner_.Hand(std::exchange(pending_, std::string()));
  return 0;
}

QueuedOutput::QueuedOutput(int fd) : fd_(fd), thread_([this] { Run(); }) {}

QueuedOutput::~QueuedOutput() { Finish(); }

void QueuedOutput::Hand(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!error_.empty() || finishing_) return;
  if (queuedBytes_ + text.size() > kMaxQueuedBytes) {
    droppedBytes_ += text.size();
    return;
  }
  queuedBytes_ += text.size();
  queue_.push_back(std::move(text));
  changed_.notify_all();
}

void QueuedOutput::Drain(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, bound, [this] { return queuedBytes_ == 0 || !error_.empty(); });
}

std::string QueuedOutput::Finish() {
  stream_.flush();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!error_.empty()) return error_;
  if (droppedBytes_ > 0) {
    return std::to_string(droppedBytes_) + " bytes were not written: more than " +
           std::to_string(kMaxQueuedBytes >> 20) + " MiB waited for the reader";
  }
  return {};
}

void QueuedOutput::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return !queue_.empty() || finishing_; });
    if (queue_.empty()) return;  // finishing, and everything is written
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const bool written = WriteAll(text);
    lock.lock();
    queuedBytes_ -= text.size();
    if (!written) {
      queue_.clear();
      queuedBytes_ = 0;
    }
    changed_.notify_all();
  }
}

bool QueuedOutput::WriteAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone made the file non-blocking; it is shared with others, so it is left so.
      pollfd ready{fd_, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    const std::string reason = n == 0 ? "nothing written" : std::strerror(errno);
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = "write: " + reason;
    return false;
  }
  return true;
}

}  // namespace platform
