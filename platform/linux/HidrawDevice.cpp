#include "platform/linux/HidrawDevice.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/io/Warning.h"

namespace platform {
namespace {

// Every opener of a hidraw node shares the node's inode, so an exclusive lock on it keeps a
// second updater away whoever started it and whatever runtime folder it has. Returns 0, EBUSY
// when another open file holds the lock, or the errno of flock.
int LockForThisUpdater(int fd, const std::string& devnode) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  const int error = errno;
  if (error == EWOULDBLOCK) {
    Warn("%s is busy: another updater is working on this device (flock: %s); nothing was sent to it", devnode.c_str(),
         std::strerror(error));
    return EBUSY;
  }
  Warn("flock %s: %s", devnode.c_str(), std::strerror(error));
  return error;
}

int OpenFlags(bool read, bool write) {
  int access = read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
  return access | O_CLOEXEC;
}

// Runs a hidraw ioctl that transfers a whole report; returns 0 or an errno.
int TransferReport(int fd, unsigned long request, std::uint8_t* data) {
  if (fd < 0) return EBADF;
  int transferred;
  do {
    transferred = ::ioctl(fd, request, data);
  } while (transferred < 0 && errno == EINTR);
  if (transferred < 0) return errno;
  if (static_cast<std::size_t>(transferred) < kFeatureReportSize) return EIO;
  return 0;
}

}  // namespace

std::unique_ptr<HidrawDevice> HidrawDevice::Open(const std::string& devnode, bool read, bool write, int& error) {
  error = 0;
  if (!read && !write) {
    // Only the description is wanted, and that comes from sysfs: a node this user cannot open
    // still counts as present.
    struct stat info {};
    if (::stat(devnode.c_str(), &info) != 0) {
      error = errno;
      return nullptr;
    }
    return std::unique_ptr<HidrawDevice>(new HidrawDevice(FileDescriptor{}));
  }

  int fd;
  do {
    fd = ::open(devnode.c_str(), OpenFlags(read, write));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  FileDescriptor owned{fd};
  if ((error = LockForThisUpdater(owned.Get(), devnode)) != 0) return nullptr;
  return std::unique_ptr<HidrawDevice>(new HidrawDevice(std::move(owned)));
}

int HidrawDevice::SetFeature(const FeatureReport& report) {
  // Byte 0 selects the report; anything but report id 0 would reach a different report.
  if (report[0] != 0) return EINVAL;
  FeatureReport buffer = report;
  return TransferReport(fd_.Get(), HIDIOCSFEATURE(kFeatureReportSize), buffer.data());
}

int HidrawDevice::GetFeature(FeatureReport& report) {
  FeatureReport buffer{};
  int error = TransferReport(fd_.Get(), HIDIOCGFEATURE(kFeatureReportSize), buffer.data());
  report = error == 0 ? buffer : FeatureReport{};
  return error;
}

}  // namespace platform
