#include "DeviceOptions.h"

#include <cstdlib>
#include <functional>
#include <map>

namespace usbdevice {
namespace {

using platform::DeviceGroup;

bool ParseNumber(const std::string& text, int base, long maximum, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, base);
  if (*end != '\0' || value < 0 || value > maximum) return false;
  out = value;
  return true;
}

bool ParseVersion(const std::string& text, platform::FirmwareVersion& out) {
  long parts[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.', start);
    const bool last = i == 2;
    if (last != (dot == std::string::npos)) return false;
    if (!ParseNumber(text.substr(start, last ? std::string::npos : dot - start), 10, 255, parts[i])) return false;
    start = dot + 1;
  }
  out = {static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]), static_cast<std::uint8_t>(parts[2])};
  return true;
}

// A keyboard model with a 256-block image, or a mouse with one, as found before any upgrade.
DeviceSettings Defaults(DeviceGroup group) {
  DeviceSettings settings;
  platform::SimulatedDeviceConfig& device = settings.device;
  device.group = group;
  device.productId = group == DeviceGroup::A ? 0x0074 : 0x0078;
  device.firmware = {5, 2, 1};
  device.modelCode = group == DeviceGroup::A ? 14 : 7;
  device.versionAfterUpgrade = {6, 0, 0};
  device.restartMs = 1000;
  return settings;
}

}  // namespace

const char* Usage() {
  return "usage: rirud-usb-device --socket=PATH [--device=keyboard|mouse] [--pid=HEX] [--version=X.Y.Z]\n"
         "         [--model=N] [--new-version=X.Y.Z] [--restart-ms=N] [--serial=TEXT] [--return-pid=HEX]\n"
         "         [--vanish-at-block=N] [--hold-at-block=N] [--stall-set-report-at-block=N]\n"
         "Plays a supported keyboard (default) or mouse into the virtual machine whose usb-redir\n"
         "socket is PATH, until standard input ends or a SIGTERM comes; then prints what the\n"
         "device saw as one JSON line.\n";
}

std::optional<DeviceOptions> ParseDeviceOptions(const std::vector<std::string>& args, std::string& error) {
  std::map<std::string, std::string> values;
  for (const std::string& arg : args) {
    const std::size_t equals = arg.find('=');
    if (arg.rfind("--", 0) != 0 || equals == std::string::npos) {
      error = "not an option of the form --name=value: " + arg;
      return std::nullopt;
    }
    values[arg.substr(2, equals - 2)] = arg.substr(equals + 1);
  }

  DeviceOptions options;
  const std::string kind = values.count("device") ? values["device"] : "keyboard";
  if (kind != "keyboard" && kind != "mouse") {
    error = "--device must be keyboard or mouse: " + kind;
    return std::nullopt;
  }
  options.settings = Defaults(kind == "keyboard" ? DeviceGroup::A : DeviceGroup::B);
  DeviceSettings& s = options.settings;
  platform::SimulatedDeviceConfig& d = s.device;

  auto number = [&](int base, long maximum, auto apply) {
    return [base, maximum, apply](const std::string& text) {
      long value = 0;
      if (!ParseNumber(text, base, maximum, value)) return false;
      apply(value);
      return true;
    };
  };
  const std::map<std::string, std::function<bool(const std::string&)>> setters = {
      {"socket", [&](const std::string& text) { return !(options.socketPath = text).empty(); }},
      {"device", [](const std::string&) { return true; }},
      {"serial", [&](const std::string& text) { return !(s.serialNumber = text).empty(); }},
      {"version", [&](const std::string& text) { return ParseVersion(text, d.firmware); }},
      {"new-version", [&](const std::string& text) { return ParseVersion(text, d.versionAfterUpgrade); }},
      {"pid", number(16, 0xFFFF, [&](long v) { d.productId = static_cast<std::uint16_t>(v); })},
      {"return-pid",
       number(16, 0xFFFF, [&](long v) { d.faults.comesBackWithProductId = static_cast<std::uint16_t>(v); })},
      {"model", number(10, 255, [&](long v) { d.modelCode = static_cast<std::uint8_t>(v); })},
      {"restart-ms", number(10, 600000, [&](long v) { d.restartMs = v; })},
      {"vanish-at-block", number(10, 0xFFFF, [&](long v) { d.faults.removeAtBlock = static_cast<int>(v); })},
      {"hold-at-block", number(10, 0xFFFF, [&](long v) { s.link.holdAtBlock = static_cast<int>(v); })},
      {"stall-set-report-at-block",
       number(10, 0xFFFF, [&](long v) { s.link.stallSetReportAtBlock = static_cast<int>(v); })},
  };
  for (const auto& [name, value] : values) {
    const auto setter = setters.find(name);
    if (setter == setters.end()) {
      error = "unknown option --" + name;
      return std::nullopt;
    }
    if (!setter->second(value)) {
      error = "bad value for --" + name + ": " + value;
      return std::nullopt;
    }
  }
  if (options.socketPath.empty()) {
    error = "--socket=PATH is required";
    return std::nullopt;
  }
  return options;
}

}  // namespace usbdevice
