#include "app/frontend/StandardInputReader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/io/Warning.h"

StandardInputReader::StandardInputReader(std::function<void(std::string)> line, std::function<void()> ended, int fd)
    : line_(std::move(line)), ended_(std::move(ended)), fd_(fd) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    // Without a way to stop a blocked read the thread could outlive the program's objects:
    // take the input as ended instead.
    platform::Warn("answers on standard input are not read: pipe2: %s", std::strerror(errno));
    ended_();
    return;
  }
  stopRead_ = platform::FileDescriptor(pipeFds[0]);
  stopWrite_ = platform::FileDescriptor(pipeFds[1]);
  thread_ = std::thread([this] { Run(); });
}

StandardInputReader::~StandardInputReader() {
  if (!thread_.joinable()) return;
  const char stop = 1;
  while (write(stopWrite_.Get(), &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void StandardInputReader::Run() {
  std::string pending;
  bool overlong = false;  // the line being read has passed the limit: its bytes are dropped
  bool toldOverlong = false;
  char buffer[512];
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopRead_.Get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;  // stopped: the run is over, nobody waits for an answer
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    // Only the bytes just read are searched for the line's end.
    for (std::string_view chunk(buffer, static_cast<std::size_t>(n)); !chunk.empty();) {
      const std::size_t end = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, end);
      if (!overlong && pending.size() + piece.size() > kMaxLineBytes) {
        overlong = true;
        pending.clear();
        if (!std::exchange(toldOverlong, true)) {
          platform::Warn(
              "standard input: a line longer than %zu bytes answers nothing and is skipped, as is any later one",
              kMaxLineBytes);
        }
      }
      if (!overlong) pending.append(piece);
      if (end == std::string_view::npos) break;
      chunk.remove_prefix(end + 1);
      if (!overlong) {
        if (!pending.empty() && pending.back() == '\r') pending.pop_back();
        line_(std::move(pending));
      }
      pending.clear();
      overlong = false;
    }
  }
  if (!pending.empty() && !overlong) line_(std::move(pending));
  ended_();
}
