#include "engine/TransferSleepLock.h"

#include <cstdio>

#include "platform/io/DebugOutput.h"
#include "platform/io/Warning.h"
#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"

std::string SleepLockReason(const std::string& device) {
  return platform::Format(
      _("A firmware upgrade of %s is running; suspending or shutting down now may leave the device unusable"),
      device.c_str());
}

void TransferSleepLock::Take(const std::string& device) {
  if (inhibitor_ == nullptr) return;
  std::lock_guard<std::mutex> guard(mutex_);
  if (lock_) return;
  platform::SleepInhibitResult result = inhibitor_->Inhibit(SleepLockReason(device));
  if (!result.lock) {
    platform::Warn(
        "sleep could not be inhibited during the upgrade (%s); keep the machine awake until it has "
        "finished",
        result.error.c_str());
    return;
  }
  lock_ = std::move(result.lock);
  platform::WriteDebugOutput("sleep: inhibitor lock taken for " + device + "\n");
}

void TransferSleepLock::Release() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!lock_) return;
  lock_.reset();
  platform::WriteDebugOutput("sleep: inhibitor lock released\n");
}

bool TransferSleepLock::Held() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lock_ != nullptr;
}
