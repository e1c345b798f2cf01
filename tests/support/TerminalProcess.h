#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

// Test support: a program run on a pseudo-terminal, as a person at a terminal would run it.
// Standard input, output and error are the terminal; the test types and reads on its other side.
namespace testsupport {

class TerminalProcess {
 public:
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    const char* name = ptsname(master_);
    if (name == nullptr) return false;
    const int terminal = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return false;
    if (columns_ > 0) {
      winsize size{};
      size.ws_row = 24;
      size.ws_col = columns_;
      ioctl(master_, TIOCSWINSZ, &size);
    }
    const int spawned = Spawn(args, extraEnv, {terminal, terminal, terminal}, pid_);
    close(terminal);
    if (spawned != 0) pid_ = -1;
    return spawned == 0;
  }

  // The terminal's width as the program reads it (TIOCGWINSZ); set before Start. 0: none is set.
  void SetColumns(unsigned short columns) { columns_ = columns; }

  // The terminal is resized while the program runs: the new width, and SIGWINCH as the terminal
  // sends it to its foreground program (the program here has no controlling terminal, so the
  // kernel would not).
  bool Resize(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    return pid_ > 0 && ioctl(master_, TIOCSWINSZ, &size) == 0 && kill(pid_, SIGWINCH) == 0;
  }

  ~TerminalProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  void Type(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(master_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads the terminal until `text` has appeared after position `from` of the screen so far, for
  // at most `timeout`; returns where it starts, or nullopt.
  std::optional<std::size_t> WaitFor(const std::string& text, std::chrono::milliseconds timeout, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const std::size_t at = screen_.find(text, from);
      if (at != std::string::npos) return at;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      ReadSome(50);
    }
  }

  // Waits (bounded) for the program to end, reading the terminal meanwhile; its exit status.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (ReadSome(100)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      ReadSome(20);
    }
    return std::nullopt;
  }

  const std::string& Screen() const { return screen_; }  // everything the terminal showed

 private:
  unsigned short columns_ = 0;
  bool ReadSome(int ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the program has closed the terminal
    screen_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
};

}  // namespace testsupport
