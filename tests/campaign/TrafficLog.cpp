#include "tests/campaign/TrafficLog.h"

#include <utility>

namespace campaign {

class TrafficLog::LoggedDevice final : public platform::HidDevice {
 public:
  LoggedDevice(std::unique_ptr<platform::HidDevice> inner, std::string path, std::shared_ptr<Record> record,
               platform::Clock& clock, Timeline& timeline)
      : inner_(std::move(inner)),
        path_(std::move(path)),
        record_(std::move(record)),
        clock_(clock),
        timeline_(timeline) {}

  int SetFeature(const platform::FeatureReport& report) override {
    Hook hook;
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      hook = record_->hook;
    }
    if (hook) hook(path_, report);
    Write write{timeline_.Next(), clock_.Now(), path_, report, 0};
    const int result = inner_->SetFeature(report);
    write.result = result;
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->writes.push_back(std::move(write));
    return result;
  }

  int GetFeature(platform::FeatureReport& report) override { return inner_->GetFeature(report); }

 private:
  std::unique_ptr<platform::HidDevice> inner_;
  std::string path_;
  std::shared_ptr<Record> record_;
  platform::Clock& clock_;
  Timeline& timeline_;
};

TrafficLog::TrafficLog(platform::HidSystem& inner, platform::Clock& clock, Timeline& timeline)
    : inner_(inner), clock_(clock), timeline_(timeline) {}

void TrafficLog::SetHook(Hook hook) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  record_->hook = std::move(hook);
}

std::vector<Write> TrafficLog::Writes() const {
  std::lock_guard<std::mutex> lock(record_->mutex);
  return record_->writes;
}

std::unique_ptr<platform::HidDevice> TrafficLog::Open(const std::string& path, bool read, bool write, int& error) {
  std::unique_ptr<platform::HidDevice> device = inner_.Open(path, read, write, error);
  if (!device) return nullptr;
  return std::make_unique<LoggedDevice>(std::move(device), path, record_, clock_, timeline_);
}

}  // namespace campaign
