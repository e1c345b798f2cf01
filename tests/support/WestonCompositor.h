#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ServerProcess.h"

extern char** environ;

namespace testsupport {

// A private Wayland compositor for the tests: weston with its socket in `runtimeDir`. Nested in
// an X server (`xDisplay`), it has a seat, so clients get input as on a desktop; without one
// (headless), it has no seat at all. `outputScale` is the scale its output announces to clients
// (a high-density screen when above 1). Waiting for its socket is bounded.
class WestonCompositor {
 public:
  bool Start(const std::string& program, const std::string& runtimeDir, const std::string& xDisplay, std::string& error,
             int outputScale = 1) {
    socket_ = "rirud-wayland-" + std::to_string(getpid());
    const std::string backend = xDisplay.empty() ? "--backend=headless-backend.so" : "--backend=x11-backend.so";
    std::vector<std::string> args = {program, backend, "--socket=" + socket_, "--idle-time=0", "--no-config"};
    if (!xDisplay.empty()) args.push_back("--use-pixman");
    if (outputScale > 1) args.push_back("--scale=" + std::to_string(outputScale));
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtimeDir, "DISPLAY=" + xDisplay, "HOME=" + runtimeDir,
                                    "PATH=/usr/bin:/bin"};
    chmod(runtimeDir.c_str(), 0700);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = runtimeDir + "/weston.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      error = "cannot start " + program;
      return false;
    }
    const std::string path = runtimeDir + "/" + socket_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Accepts(path)) {
      if (std::chrono::steady_clock::now() >= deadline || waitpid(pid_, nullptr, WNOHANG) == pid_) {
        error = "weston did not open its socket within 30 s; see " + log;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  ~WestonCompositor() { StopServer(pid_); }

  // Ends the compositor at once, as a crash would (SIGKILL): its clients lose their connection.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  const std::string& Socket() const { return socket_; }

 private:
  // Whether a client can connect to the socket at `path` yet.
  static bool Accepts(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
  }

  pid_t pid_ = -1;
  std::string socket_;
};

}  // namespace testsupport
