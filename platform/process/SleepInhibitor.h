#pragma once

#include <memory>
#include <string>

namespace platform {

// A held request that the machine neither sleeps nor shuts down; released when it goes.
class SleepInhibition {
 public:
  virtual ~SleepInhibition() = default;
};

// What asking for a SleepInhibition gave: the held lock, or a one-line reason why there is none.
struct SleepInhibitResult {
  std::unique_ptr<SleepInhibition> lock;
  std::string error;  // empty when `lock` is held
};

// Keeps the machine awake while the device is being rewritten: a suspend, a lid close or a
// shutdown cuts the device's power half-way. `why` is shown by the desktop's own dialogs when the
// user tries to suspend or shut down anyway.
class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  virtual SleepInhibitResult Inhibit(const std::string& why) = 0;
};

}  // namespace platform
