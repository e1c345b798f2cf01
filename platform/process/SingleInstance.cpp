#include "platform/process/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/io/SafeFile.h"
#include "platform/io/Warning.h"

namespace platform {

namespace {

constexpr char kPing[] = "PING 1125\n";
// How long a second start waits for the first to answer. The first instance answers from a
// thread of its own, so only a stopped or hung process stays silent this long.
constexpr int kAnswerTimeoutMs = 3000;

// The single-instance lock's folder when the caller names none; nothing, after one message that
// says what is wrong with the fallback, when there is no usable one.
std::optional<std::string> DefaultFolder() {
  const std::string fallback = "/tmp/rirud-uvariza-" + std::to_string(getuid());
  std::string problem;
  if (std::optional<std::string> folder =
          SingleInstance::ChooseFolder(std::getenv("XDG_RUNTIME_DIR"), fallback, problem)) {
    return folder;
  }
  Warn(
      "%s %s, so it cannot hold the lock that keeps a second updater away; each device's own lock alone "
      "keeps two updaters off one device (set XDG_RUNTIME_DIR, or remove that folder)",
      fallback.c_str(), problem.c_str());
  return std::nullopt;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Asks the instance listening at `path` to come to the front; true when it answered correctly.
bool Ping(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) return false;
  const FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return false;
  if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      send(fd.Get(), kPing, sizeof kPing - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kPing - 1) ||
      !WaitReadable(fd.Get(), kAnswerTimeoutMs)) {
    return false;
  }
  char reply[32] = {};
  const ssize_t n = recv(fd.Get(), reply, sizeof reply - 1, 0);
  return n > 0 && std::strtoul(reply, nullptr, 16) == SingleInstance::kPingReply;
}

FileDescriptor ListenAt(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, address)) return FileDescriptor{};
  unlink(path.c_str());  // a socket left by an instance that crashed; we hold the lock now
  FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fd;
  if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd.Get(), 4) != 0) {
    return FileDescriptor{};
  }
  return fd;
}

}  // namespace

std::optional<std::string> SingleInstance::ChooseFolder(const char* runtimeDir, const std::string& fallback,
                                                        std::string& problem) {
  // A relative runtime folder would follow the current folder; one that is not there cannot
  // hold the lock.
  struct stat info {};
  if (runtimeDir != nullptr && runtimeDir[0] == '/' && ::stat(runtimeDir, &info) == 0 && S_ISDIR(info.st_mode)) {
    return runtimeDir;
  }
  ::mkdir(fallback.c_str(), 0700);
  if (!IsPrivateFolder(fallback, problem)) return std::nullopt;
  return fallback;
}

SingleInstance::ClaimResult SingleInstance::Claim(std::function<void()> onPing, std::string folder) {
  if (folder.empty()) {
    std::optional<std::string> chosen = DefaultFolder();
    if (!chosen) return {Outcome::Unguarded, nullptr};
    folder = std::move(*chosen);
  }
  const std::string lockPath = folder + "/rirud-uvariza.lock";
  const std::string socketPath = folder + "/rirud-uvariza.sock";

  OpenedFile lock = OpenForWriting(lockPath, 0600);
  FileDescriptor lockFd = std::move(lock.fd);
  if (lockFd.Valid() && flock(lockFd.Get(), LOCK_EX | LOCK_NB) != 0) {
    return {Ping(socketPath) ? Outcome::OtherAnswered : Outcome::OtherSilent, nullptr};
  }
  if (!lockFd.Valid()) {
    // Without a lock file (an unwritable folder) the socket alone tells whether another runs.
    if (Ping(socketPath)) return {Outcome::OtherAnswered, nullptr};
    Warn("%s; each device's own lock alone keeps two updaters off one device", lock.error.c_str());
  }
  FileDescriptor listenFd = ListenAt(socketPath);
  FileDescriptor stopFd(eventfd(0, EFD_CLOEXEC));
  return {Outcome::First,
          std::unique_ptr<SingleInstance>(new SingleInstance(std::move(lockFd), std::move(listenFd), std::move(stopFd),
                                                             socketPath, std::move(onPing)))};
}

bool SingleInstance::IsPrivateFolder(const std::string& folder, std::string& problem) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    problem = std::string("cannot be made: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    problem = std::string("is ") + FileKindName(info.st_mode) + ", not a folder";
    return false;
  }
  if (info.st_uid != getuid()) {
    problem = "belongs to user " + std::to_string(info.st_uid) + ", not to this user";
    return false;
  }
  if ((info.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    problem = std::string("has mode ") + mode + ", not 0700";
    return false;
  }
  return true;
}

SingleInstance::SingleInstance(FileDescriptor lockFd, FileDescriptor listenFd, FileDescriptor stopFd,
                               std::string socketPath, std::function<void()> onPing)
    : lockFd_(std::move(lockFd)),
      listenFd_(std::move(listenFd)),
      stopFd_(std::move(stopFd)),
      socketPath_(std::move(socketPath)),
      onPing_(std::move(onPing)) {
  if (listenFd_.Valid() && stopFd_.Valid()) listener_ = std::thread([this] { Listen(); });
}

SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(stopFd_.Get(), &one, sizeof one);
    listener_.join();
  }
  // The socket's name goes while this instance still holds the lock; the descriptors close after
  // this body, the lock's last.
  if (listenFd_.Valid()) unlink(socketPath_.c_str());
}

void SingleInstance::Listen() {
  while (true) {
    pollfd fds[2] = {{listenFd_.Get(), POLLIN, 0}, {stopFd_.Get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const FileDescriptor client(accept4(listenFd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.Valid()) continue;
    char request[32] = {};
    // A client that connects and says nothing must not hold the listener up for long.
    if (WaitReadable(client.Get(), kAnswerTimeoutMs) && recv(client.Get(), request, sizeof request - 1, 0) > 0 &&
        std::strncmp(request, kPing, sizeof kPing - 1) == 0) {
      if (onPing_) onPing_();
      char reply[16];
      const int n = std::snprintf(reply, sizeof reply, "%X\n", kPingReply);
      (void)!send(client.Get(), reply, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }
  }
}

}  // namespace platform
