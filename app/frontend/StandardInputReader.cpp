#include "app/frontend/StandardInputReader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Warning.h"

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
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string text = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      line_(std::move(text));
    }
  }
  if (!pending.empty()) line_(std::move(pending));
  ended_();
}
