#include "app/outcome/RunRecord.h"

void RunRecord::Add(ScreenRecord screen) {
  std::lock_guard<std::mutex> lock(mutex_);
  screens_.push_back(std::move(screen));
}

std::vector<ScreenRecord> RunRecord::Screens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return screens_;
}

void RunRecord::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  screens_.clear();
}
