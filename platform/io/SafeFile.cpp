#include "platform/io/SafeFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

std::string Failed(const char* call, const std::string& path) {
  return std::string(call) + " " + path + ": " + std::strerror(errno);
}

// Why an open with O_NOFOLLOW | O_NONBLOCK failed, in words: a link is refused with ELOOP, a FIFO
// without a reader with ENXIO; lstat tells which it was.
std::string OpenFailure(const std::string& path) {
  const int error = errno;
  struct stat info {};
  if ((error == ELOOP || error == ENXIO || error == EISDIR) && ::lstat(path.c_str(), &info) == 0 &&
      !S_ISREG(info.st_mode)) {
    return path + " is " + FileKindName(info.st_mode) + ", not a regular file";
  }
  errno = error;
  return Failed("open", path);
}

// Takes what `open` gave only if it is a regular file, and makes it blocking again.
OpenedFile RegularOnly(FileDescriptor fd, const std::string& path) {
  OpenedFile file;
  if (!fd.Valid()) {
    file.errorNumber = errno;
    file.error = OpenFailure(path);
    return file;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    file.errorNumber = errno;
    file.error = Failed("fstat", path);
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.error = path + " is " + FileKindName(info.st_mode) + ", not a regular file";
    return file;
  }
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    file.errorNumber = errno;
    file.error = Failed("fcntl", path);
    return file;
  }
  file.fd = std::move(fd);
  return file;
}

constexpr int kGuarded = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// An existing file opened with `flags`, or else a new one; a file made by someone else between
// the two tries is opened as existing.
OpenedFile OpenExistingOrNew(const std::string& path, int flags, mode_t mode) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileDescriptor fd(::open(path.c_str(), flags | kGuarded));
    if (fd.Valid() || errno != ENOENT) return RegularOnly(std::move(fd), path);
    fd = FileDescriptor(::open(path.c_str(), flags | kGuarded | O_CREAT | O_EXCL, mode));
    if (fd.Valid() || errno != EEXIST) return RegularOnly(std::move(fd), path);
  }
  OpenedFile file;
  file.error = path + " keeps changing; not written";
  return file;
}

// A name beside `path` that nobody can guess: ".NAME.XXXXXXXXXXXX".
std::string TemporaryNameBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    // Without random bytes a name may be guessed, but the exclusive create still refuses a
    // planted file: the write fails instead of going astray.
    const std::uint64_t fallback = (static_cast<std::uint64_t>(::getpid()) << 16) ^ counter.fetch_add(1);
    std::memcpy(random, &fallback, sizeof random);
  }
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                random[4], random[5]);
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, nameStart) + "." + path.substr(nameStart) + "." + suffix;
}

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Gives the new file the mode and owner of the one at `path` it is to replace, when there is one.
std::string TakeOver(int fd, const std::string& path, Replacing replacing) {
  struct stat old {};
  if (::lstat(path.c_str(), &old) != 0) return errno == ENOENT ? std::string() : Failed("lstat", path);
  if (!S_ISREG(old.st_mode)) return path + " is " + FileKindName(old.st_mode) + ", not a regular file; not replaced";
  if (replacing == Replacing::kOnlyOwnFiles && old.st_uid != ::geteuid()) {
    return path + " belongs to user " + std::to_string(old.st_uid) + "; not replaced";
  }
  struct stat made {};
  if (::fstat(fd, &made) != 0) return Failed("fstat", path);
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return Failed("fchown", path) + " (the new file would not keep the owner of the old one); not replaced";
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return Failed("fchmod", path);
  return {};
}

}  // namespace

const char* FileKindName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a file";
}

OpenedFile OpenForAppend(const std::string& path, mode_t mode) {
  return OpenExistingOrNew(path, O_WRONLY | O_APPEND, mode);
}

OpenedFile OpenForWriting(const std::string& path, mode_t mode) { return OpenExistingOrNew(path, O_WRONLY, mode); }

OpenedFile CreateNewFile(const std::string& path, mode_t mode) {
  return RegularOnly(FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | kGuarded, mode)), path);
}

OpenedFile OpenForReading(const std::string& path) {
  return RegularOnly(FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), path);
}

std::string ReplaceFile(const std::string& path, std::string_view content, mode_t newMode, bool sync,
                        Replacing replacing) {
  // Errors name `path`: the temporary name means nothing to the user.
  const std::string temporary = TemporaryNameBeside(path);
  OpenedFile file = CreateNewFile(temporary, newMode);
  if (!file.fd.Valid()) {
    errno = file.errorNumber;
    return Failed("open", path);
  }
  std::string error = TakeOver(file.fd.Get(), path, replacing);
  if (error.empty() && !WriteAll(file.fd.Get(), content)) error = Failed("write", path);
  if (error.empty() && sync && ::fsync(file.fd.Get()) != 0) error = Failed("fsync", path);
  if (error.empty() && !file.fd.Close()) error = Failed("close", path);
  if (error.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) error = Failed("rename", path);
  if (!error.empty()) ::unlink(temporary.c_str());
  return error;
}

}  // namespace platform
