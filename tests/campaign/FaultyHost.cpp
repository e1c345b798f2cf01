#include "tests/campaign/FaultyHost.h"

#include <cerrno>
#include <utility>

#include "hid/ReportFrame.h"

namespace campaign {

// An opened interface of a device whose host faults are under way: answers kept back for a few
// reads, calls that block and time out. What is under way belongs to the device, not the handle:
// it carries over when the program opens the device again.
struct FaultyHost::SlowState {
  std::mutex mutex;
  bool lateStarted = false;
  int lateLeft = 0;
  int emptyReadsOwed = 0;
  bool stallStarted = false;
  int stallsLeft = 0;
};

class FaultyHost::SlowDevice final : public platform::HidDevice {
 public:
  using State = SlowState;

  SlowDevice(std::unique_ptr<platform::HidDevice> inner, const Device& device, std::shared_ptr<State> state,
             platform::Clock& clock, const std::function<void(platform::Millis)>& stallBegun)
      : inner_(std::move(inner)), device_(device), state_(std::move(state)), clock_(clock), stallBegun_(stallBegun) {}

  int SetFeature(const platform::FeatureReport& report) override {
    StartWhenReached(report);
    if (Stalls()) return StalledCall();
    const int result = inner_->SetFeature(report);
    if (result == 0 && report[frame::kCode] != CmdAck) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->lateStarted && state_->lateLeft > 0) {
        --state_->lateLeft;
        state_->emptyReadsOwed = device_.faults.lateReads;
      }
    }
    return result;
  }

  int GetFeature(platform::FeatureReport& report) override {
    if (Stalls()) return StalledCall();
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->emptyReadsOwed > 0) {
        // The device has nothing ready yet: a frame of zeros, as its firmware answers then.
        --state_->emptyReadsOwed;
        report.fill(0);
        return 0;
      }
    }
    return inner_->GetFeature(report);
  }

 private:
  void StartWhenReached(const platform::FeatureReport& report) {
    const bool reprogrammed = device_.device->Reprogrammings() > 0;
    const HostFaults& faults = device_.faults;
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (faults.lateAnswers > 0 && !state_->lateStarted && StepReached(faults.lateFrom, report, reprogrammed)) {
      state_->lateStarted = true;
      state_->lateLeft = faults.lateAnswers;
    }
    if (faults.stalledCalls > 0 && !state_->stallStarted && StepReached(faults.stallFrom, report, reprogrammed)) {
      state_->stallStarted = true;
      state_->stallsLeft = faults.stalledCalls;
      lock.unlock();
      if (stallBegun_) stallBegun_(faults.stalledCalls * faults.stallMs);
    }
  }

  bool Stalls() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stallsLeft == 0) return false;
    --state_->stallsLeft;
    return true;
  }

  int StalledCall() {
    clock_.SleepFor(device_.faults.stallMs);
    return ETIMEDOUT;
  }

  std::unique_ptr<platform::HidDevice> inner_;
  const Device& device_;
  std::shared_ptr<State> state_;
  platform::Clock& clock_;
  const std::function<void(platform::Millis)>& stallBegun_;
};

FaultyHost::FaultyHost(platform::HidSystem& inner, platform::Clock& clock, std::vector<NoticeFault> notices,
                       DeviceOf deviceOf)
    : inner_(inner), clock_(clock), notices_(std::move(notices)), deviceOf_(std::move(deviceOf)) {}

void FaultyHost::Seen(const std::string& path) { appeared_.try_emplace(path, clock_.Now()); }

std::vector<platform::HidInterfaceInfo> FaultyHost::ListInterfaces() {
  std::vector<platform::HidInterfaceInfo> list = inner_.ListInterfaces();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const platform::HidInterfaceInfo& info : list) Seen(info.path);
  return list;
}

std::unique_ptr<platform::HidDevice> FaultyHost::Open(const std::string& path, bool read, bool write, int& error) {
  const Device* device = deviceOf_(path);
  std::shared_ptr<SlowState> state;
  if (device != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    Seen(path);
    const HostFaults& faults = device->faults;
    // An open for the description only reads sysfs: a node that is there may be refused access,
    // but is described all the same.
    const bool refused = faults.openError != EACCES || read || write;
    if (faults.refusedForMs > 0 && refused && clock_.Now() < appeared_[path] + faults.refusedForMs) {
      error = faults.openError;
      return nullptr;
    }
    auto& slot = states_[device->device.get()];
    if (!slot) slot = std::make_shared<SlowState>();
    state = slot;
  }
  std::unique_ptr<platform::HidDevice> opened = inner_.Open(path, read, write, error);
  if (!opened || device == nullptr) return opened;
  return std::make_unique<SlowDevice>(std::move(opened), *device, std::move(state), clock_, stallBegun_);
}

void FaultyHost::SetEventHandler(std::function<void(const platform::HidEvent&)> handler) {
  if (!handler) {
    inner_.SetEventHandler(nullptr);
    return;
  }
  inner_.SetEventHandler(
      [this, handler = std::move(handler)](const platform::HidEvent& event) { Deliver(handler, event); });
}

// Runs on the backend's delivery thread, one notice at a time.
void FaultyHost::Deliver(const std::function<void(const platform::HidEvent&)>& handler,
                         const platform::HidEvent& event) {
  NoticeFault fault = NoticeFault::kNone;
  std::optional<platform::HidEvent> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Seen(event.path);
    if (noticesSeen_ < notices_.size()) fault = notices_[noticesSeen_];
    ++noticesSeen_;
    held = std::exchange(held_, std::nullopt);
    if (fault == NoticeFault::kReordered) held_ = event;
  }
  switch (fault) {
    case NoticeFault::kNone: handler(event); break;
    case NoticeFault::kDuplicated:
      handler(event);
      handler(event);
      break;
    case NoticeFault::kDropped:
    case NoticeFault::kReordered: break;
  }
  if (held) handler(*held);
}

}  // namespace campaign
