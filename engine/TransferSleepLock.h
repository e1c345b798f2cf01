#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/process/SleepInhibitor.h"

// Keeps the machine awake from just before the transfer header until the verdict is on screen:
// a suspend or shutdown in that time cuts the device's power during its transfer or its
// reprogramming. Taken on the transfer worker, released on the dialog's thread; whatever is still
// held when the object goes is released then.
//
// Without a way to inhibit sleep (no system bus, no login manager) the upgrade goes on: one line
// on standard error says so. The debug trace notes when the lock is taken and released.
class TransferSleepLock {
 public:
  explicit TransferSleepLock(platform::SleepInhibitor* inhibitor) : inhibitor_(inhibitor) {}
  ~TransferSleepLock() { Release(); }
  TransferSleepLock(const TransferSleepLock&) = delete;
  TransferSleepLock& operator=(const TransferSleepLock&) = delete;

  // `device` names the device in the reason the desktop shows.
  void Take(const std::string& device);
  void Release();

  bool Held() const;

 private:
  platform::SleepInhibitor* inhibitor_;  // null: the program runs without one
  mutable std::mutex mutex_;
  std::unique_ptr<platform::SleepInhibition> lock_;
};

// The reason the desktop shows for the lock.
std::string SleepLockReason(const std::string& device);
