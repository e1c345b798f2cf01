#include "tests/campaign/TrafficLog.h"

#include <utility>

#include "platform/recording/HidCallText.h"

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
    record_->Trace(clock_, "set " + path_ + ": " + platform::HexBytes(report) + " -> " + platform::ErrorText(result));
    return result;
  }

  int GetFeature(platform::FeatureReport& report) override {
    const int result = inner_->GetFeature(report);
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->Trace(clock_, "get " + path_ + ": " + (result == 0 ? platform::HexBytes(report) : "(nothing)") + " -> " +
                               platform::ErrorText(result));
    return result;
  }

 private:
  std::unique_ptr<platform::HidDevice> inner_;
  std::string path_;
  std::shared_ptr<Record> record_;
  platform::Clock& clock_;
  Timeline& timeline_;
};

void TrafficLog::Record::Trace(platform::Clock& clock, const std::string& line) {
  if (tracing) trace.push_back("[" + std::to_string(clock.Now()) + " ms] " + line);
}

TrafficLog::TrafficLog(platform::HidSystem& inner, platform::Clock& clock, Timeline& timeline, bool trace)
    : inner_(inner), clock_(clock), timeline_(timeline) {
  record_->tracing = trace;
}

std::vector<std::string> TrafficLog::Trace() const {
  std::lock_guard<std::mutex> lock(record_->mutex);
  return record_->trace;
}

void TrafficLog::SetEventHandler(std::function<void(const platform::HidEvent&)> handler) {
  if (!handler) {
    inner_.SetEventHandler(nullptr);
    return;
  }
  inner_.SetEventHandler([this, handler = std::move(handler)](const platform::HidEvent& event) {
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      record_->Trace(clock_,
                     std::string(event.kind == platform::HidEventKind::Arrival ? "arrival " : "removal ") + event.path);
    }
    handler(event);
  });
}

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
  {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->Trace(clock_, "open " + path + (read || write ? "" : " (description)") + " -> " +
                               (device ? std::string("ok") : platform::ErrorText(error)));
  }
  if (!device) return nullptr;
  return std::make_unique<LoggedDevice>(std::move(device), path, record_, clock_, timeline_);
}

}  // namespace campaign
