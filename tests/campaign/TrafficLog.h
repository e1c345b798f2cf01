#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/HidSystem.h"
#include "tests/campaign/Timeline.h"

namespace campaign {

// One feature report the program wrote, or tried to write, to an opened interface.
struct Write {
  std::uint64_t when = 0;  // on the run's timeline
  platform::Millis at = 0;
  std::string path;
  platform::FeatureReport report{};
  int result = 0;  // what the write returned
};

// Stands between the program and the devices and keeps every write the program attempts, with
// the interface it went to, in the order of the run's timeline. A hook sees each write first, on
// the writing thread, before it goes on: faults and the user's actions that hang on a step of
// the protocol start there. With `trace`, it also keeps the protocol trace: every open, write,
// read and notice with its clock time and result.
class TrafficLog final : public platform::HidSystem {
 public:
  using Hook = std::function<void(const std::string& path, const platform::FeatureReport& report)>;

  TrafficLog(platform::HidSystem& inner, platform::Clock& clock, Timeline& timeline, bool trace);

  void SetHook(Hook hook);
  std::vector<Write> Writes() const;
  std::vector<std::string> Trace() const;

  std::vector<platform::HidInterfaceInfo> ListInterfaces() override { return inner_.ListInterfaces(); }
  std::unique_ptr<platform::HidDevice> Open(const std::string& path, bool read, bool write, int& error) override;
  std::vector<platform::HidInterfaceHolder> OtherHolders(const std::string& path) override {
    return inner_.OtherHolders(path);
  }
  void SetEventHandler(std::function<void(const platform::HidEvent&)> handler) override;
  bool ReportsRemovals() override { return inner_.ReportsRemovals(); }

 private:
  class LoggedDevice;
  struct Record {
    std::mutex mutex;
    Hook hook;
    std::vector<Write> writes;
    bool tracing = false;
    std::vector<std::string> trace;
    void Trace(platform::Clock& clock, const std::string& line);
  };

  platform::HidSystem& inner_;
  platform::Clock& clock_;
  Timeline& timeline_;
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

}  // namespace campaign
