#include "app/hidstack/TracingHidSystem.h"

#include <string>

#include "platform/io/DebugOutput.h"
#include "platform/recording/HidCallText.h"
#include "platform/text/Format.h"
#include "platform/text/PrintableText.h"

namespace {

// Through the program's diagnostic channel, queued behind standard error's reader and never
// written on the transfer's path itself. The arguments come from outside (a recording's paths, a
// process's name): escaped whole, they cannot start a trace line of their own either.
void Trace(const char* format, const std::string& a, const std::string& b = {}, const std::string& c = {}) {
  platform::WriteDebugOutput(platform::Format(format, platform::PrintableText(a).c_str(),
                                              platform::PrintableText(b).c_str(), platform::PrintableText(c).c_str()));
}

class TracingDevice final : public platform::HidDevice {
 public:
  TracingDevice(std::unique_ptr<platform::HidDevice> inner, std::string path)
      : inner_(std::move(inner)), path_(std::move(path)) {}

  int SetFeature(const platform::FeatureReport& report) override {
    const int error = inner_->SetFeature(report);
    Trace("hid: set %s: %s -> %s\n", path_, platform::HexBytes(report), platform::ErrorText(error));
    return error;
  }
  int GetFeature(platform::FeatureReport& report) override {
    const int error = inner_->GetFeature(report);
    Trace("hid: get %s: %s -> %s\n", path_, error == 0 ? platform::HexBytes(report) : std::string("(nothing)"),
          platform::ErrorText(error));
    return error;
  }

 private:
  std::unique_ptr<platform::HidDevice> inner_;
  std::string path_;
};

}  // namespace

std::vector<platform::HidInterfaceInfo> TracingHidSystem::ListInterfaces() { return inner_.ListInterfaces(); }

std::unique_ptr<platform::HidDevice> TracingHidSystem::Open(const std::string& path, bool read, bool write,
                                                            int& error) {
  std::unique_ptr<platform::HidDevice> device = inner_.Open(path, read, write, error);
  Trace("hid: open %s -> %s\n", path, device ? std::string("ok") : platform::ErrorText(error));
  if (!device) return nullptr;
  return std::make_unique<TracingDevice>(std::move(device), path);
}

std::vector<platform::HidInterfaceHolder> TracingHidSystem::OtherHolders(const std::string& path) {
  std::vector<platform::HidInterfaceHolder> holders = inner_.OtherHolders(path);
  std::string names;
  for (const platform::HidInterfaceHolder& holder : holders) {
    names += (names.empty() ? "" : ", ") + holder.program + " (pid " + std::to_string(holder.pid) + ")";
  }
  Trace("hid: also open %s -> %s\n", path, names.empty() ? std::string("none seen") : names);
  return holders;
}

void TracingHidSystem::SetEventHandler(std::function<void(const platform::HidEvent&)> handler) {
  if (!handler) {
    inner_.SetEventHandler({});
    return;
  }
  inner_.SetEventHandler([handler = std::move(handler)](const platform::HidEvent& event) {
    Trace("hid: %s %s\n", event.kind == platform::HidEventKind::Arrival ? "arrival" : "removal", event.path);
    handler(event);
  });
}
