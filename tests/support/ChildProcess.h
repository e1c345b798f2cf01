#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

// Test support for running real programs: finding them on PATH, starting them with extra
// environment, reading their output and waiting for them with a bound, so a hung program fails
// the test instead of hanging it.
namespace testsupport {

inline std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// The current environment with `extraEnv` applied: "NAME=value" replaces or adds NAME, a bare
// "NAME" removes it.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const std::string& extra : extraEnv) overridden |= extra.rfind(name, 0) == 0 || extra + "=" == name;
    if (!overridden) env.push_back(entry);
  }
  for (const std::string& e : extraEnv) {
    if (e.find('=') != std::string::npos) env.push_back(e);
  }
  return env;
}

// Starts `args` with `extraEnv` applied and `stdio` as its standard input, output and error (-1:
// closed); returns posix_spawn's result.
inline int Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                 const std::array<int, 3>& stdio, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    if (stdio[fd] < 0) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_adddup2(&actions, stdio[fd], fd);
    }
  }
  const std::vector<std::string> env = ChildEnvironment(extraEnv);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned;
}

class ChildProcess {
 public:
  // Starts `args` with the current environment and `extraEnv` (see ChildEnvironment); standard output
  // and standard error are captured separately. Standard input is a pipe that stays open until
  // CloseInput (or the end of this object), so the program never sees the test's own input.
  // (The program's end of it is a socket, which reads like a pipe.)
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    int in[2], out[2], err[2];
    // A socket rather than a pipe: writing to a program that has ended then fails with EPIPE
    // (MSG_NOSIGNAL) instead of killing the test with SIGPIPE.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      return false;
    }
    const int spawned = Spawn(args, extraEnv, {in[0], out[1], err[1]}, pid_);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
      close(in[1]);
      close(out[0]);
      close(err[0]);
      pid_ = -1;
      return false;
    }
    inFd_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
    return true;
  }

  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CloseInput();
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
  }

  // Writes `text` to the program's standard input; false when it could not be written whole.
  bool WriteInput(const std::string& text) {
    std::size_t done = 0;
    while (inFd_ >= 0 && done < text.size()) {
      const ssize_t n = send(inFd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return done == text.size();
  }

  // Ends the program's standard input.
  void CloseInput() {
    if (inFd_ >= 0) close(inFd_);
    inFd_ = -1;
  }

  // Reads what the program printed so far on standard output, waiting at most `ms` for more.
  const std::string& ReadOutput(int ms = 0) {
    Drain(ms);
    return output_;
  }
  const std::string& ReadErrors(int ms = 0) {
    Drain(ms);
    return errors_;
  }

  // Reads until standard output holds `text`, for at most `limit`; true when it does. The bound
  // is a time, not a number of reads: a program that writes a lot to standard error answers
  // every read at once.
  bool AwaitOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const bool ended = outFd_ < 0 && errFd_ < 0;
      if (ended || std::chrono::steady_clock::now() >= deadline) return false;
      Drain(100);
    }
    return true;
  }

  // As AwaitOutput, but standard error is left unread meanwhile: a reader of it that stopped
  // reading (a pager, a full pipe), as the program meets it.
  bool AwaitOutputLeavingErrorsUnread(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      if (outFd_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{outFd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) ReadInto(p, outFd_, output_);
    }
    return true;
  }

  // Waits up to `timeout` for the program to end, reading its output meanwhile; returns its exit
  // status, or nullopt when it is still running (it is then killed by the destructor).
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        Drain(100);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      Drain(20);
    }
    return std::nullopt;
  }

  pid_t Pid() const { return pid_; }

  // Closes the reading end of the program's standard output, as a pager that quits does.
  void CloseOutput() {
    if (outFd_ >= 0) close(outFd_);
    outFd_ = -1;
  }

 private:
  // Reads both pipes until neither has anything more within `ms`.
  void Drain(int ms) {
    while (outFd_ >= 0 || errFd_ >= 0) {
      pollfd p[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
      if (poll(p, 2, ms) <= 0) return;
      ms = 0;
      ReadInto(p[0], outFd_, output_);
      ReadInto(p[1], errFd_, errors_);
    }
  }

  static void ReadInto(const pollfd& p, int& fd, std::string& into) {
    if (fd < 0 || p.revents == 0) return;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      close(fd);
      fd = -1;
      return;
    }
    into.append(buffer, static_cast<std::size_t>(n));
  }

  pid_t pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string output_;
  std::string errors_;
};

// Runs `args` with standard input, output and error as given (-1: closed) and waits for its end,
// for at most `timeout`. Returns its exit status; nullopt when it did not end in time (it is then
// killed).
inline std::optional<int> RunWithStreams(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                                         const std::array<int, 3>& stdio,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  pid_t pid = -1;
  if (Spawn(args, extraEnv, stdio, pid) != 0) return std::nullopt;
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{exited, POLLIN, 0};
  const bool inTime = exited >= 0 && poll(&ended, 1, static_cast<int>(timeout.count())) > 0;
  if (exited >= 0) close(exited);
  if (!inTime) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!inTime) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a program to its end (bounded) and returns its exit status and output.
struct Finished {
  std::optional<int> status;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Standard input carries `input` and then ends.
inline Finished RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(60),
                           const std::string& input = {}) {
  ChildProcess child;
  if (!child.Start(args, extraEnv)) return {};
  child.WriteInput(input);
  child.CloseInput();
  Finished finished;
  finished.status = child.Wait(timeout);
  finished.output = child.ReadOutput();
  finished.errors = child.ReadErrors();
  return finished;
}

}  // namespace testsupport
