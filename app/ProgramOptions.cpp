#include "app/ProgramOptions.h"

#include <charconv>
#include <utility>
#include <vector>

#include "app/OptionTable.h"
#include "platform/TextColumns.h"

namespace {

// Restart times above this are surely a typing mistake; the limit also keeps the simulation from
// waiting for hours.
constexpr std::int64_t kMaxRestartMs = 600000;

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

template <class T>
bool ParseNumber(std::string_view text, int base, T& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseHexId(std::string_view text, std::uint16_t& out) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  return text.size() <= 4 && ParseNumber(text, 16, out);
}

bool ParseByte(std::string_view text, std::uint8_t& out) {
  unsigned value = 0;
  if (text.size() > 3 || !ParseNumber(text, 10, value) || value > 255) return false;
  out = static_cast<std::uint8_t>(value);
  return true;
}

bool ParseVersion(std::string_view text, platform::FirmwareVersion& out) {
  const std::vector<std::string_view> parts = Split(text, '.');
  if (parts.size() != 3) return false;
  platform::FirmwareVersion v{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!ParseByte(parts[i], v[i])) return false;
  }
  out = v;
  return true;
}

std::string ApplyKind(std::string_view kind, SimulatedDeviceOptions& out) {
  if (kind == "keyboard") {
    out = SimulatedDeviceOptions{};
    return {};
  }
  if (kind == "mouse") {
    out = SimulatedDeviceOptions{};
    out.group = platform::DeviceGroup::B;
    out.productId = 0x0078;
    out.modelCode = 7;
    return {};
  }
  return "--simulate: unknown device kind '" + std::string(kind) + "' (keyboard or mouse)";
}

std::string ApplyKey(std::string_view key, std::string_view value, SimulatedDeviceOptions& out) {
  const std::string where = "--simulate: " + std::string(key) + "=" + std::string(value) + ": ";
  if (key == "pid") {
    return ParseHexId(value, out.productId) ? "" : where + "expected a hexadecimal product id";
  }
  if (key == "version") {
    return ParseVersion(value, out.version) ? "" : where + "expected a version a.b.c (0-255 each)";
  }
  if (key == "newversion") {
    return ParseVersion(value, out.newVersion) ? "" : where + "expected a version a.b.c (0-255 each)";
  }
  if (key == "model") {
    return ParseByte(value, out.modelCode) ? "" : where + "expected a model code 0-255";
  }
  if (key == "restart-ms") {
    std::int64_t ms = 0;
    if (value.size() > 9 || !ParseNumber(value, 10, ms) || ms < 0 || ms > kMaxRestartMs) {
      return where + "expected milliseconds from 0 to " + std::to_string(kMaxRestartMs);
    }
    out.restartMs = ms;
    return {};
  }
  if (key == "remove-at-block") {
    int block = 0;
    if (value.size() > 9 || !ParseNumber(value, 10, block) || block < 0) {
      return where + "expected a block index from 0";
    }
    out.removeAtBlock = block;
    return {};
  }
  if (key == "fault") {
    static constexpr std::pair<std::string_view, SimulatedFault> kFaults[] = {
        {"silent", SimulatedFault::kSilent},
        {"transfer-error", SimulatedFault::kTransferError},
        {"old-version", SimulatedFault::kOldVersion},
        {"never-back", SimulatedFault::kNeverBack},
    };
    for (const auto& [name, fault] : kFaults) {
      if (value == name) {
        out.fault = fault;
        return {};
      }
    }
    return where + "expected silent, transfer-error, old-version or never-back";
  }
  return "--simulate: unknown key '" + std::string(key) +
         "' (pid, version, model, newversion, restart-ms, remove-at-block, fault)";
}

template <bool ProgramOptions::*flag>
std::string SetFlag(ProgramOptions& o, std::string_view /*value*/) {
  o.*flag = true;
  return {};
}

template <std::string ProgramOptions::*text>
std::string SetText(ProgramOptions& o, std::string_view value) {
  o.*text = std::string(value);
  return {};
}

std::string SetSimulate(ProgramOptions& o, std::string_view value) {
  SimulatedDeviceOptions device;
  if (std::string error = ParseSimulateValue(value, device); !error.empty()) return error;
  o.simulate = device;
  return {};
}

std::string SetScale(ProgramOptions& o, std::string_view value) {
  if (value.size() != 1 || value[0] < '1' || value[0] > '4') return "--scale needs a number from 1 to 4";
  o.scale = value[0] - '0';
  return {};
}

// The program's options, in the order the usage lists them. Each value obeys OptionTable's rule:
// one that starts with '-' never reaches these functions.
constexpr OptionSpec kOptions[] = {
    OptionSpec::Attached(
        "--simulate", "[=KIND[,KEY=VALUE...]]",
        "use a built-in simulated device instead of the hardware.\n"
        "KIND: keyboard (default: product id 0076, version 5.2.1, model 14) or mouse (product id 0078, "
        "version 5.2.1, model 7).\n"
        "KEYs: pid (hex), version (a.b.c), model (decimal), newversion (a.b.c, default 6.0.0), restart-ms "
        "(time it is gone while reprogramming, default 3000), remove-at-block (pulled out when this block "
        "index arrives), fault (silent, transfer-error, old-version or never-back)",
        SetSimulate),
    OptionSpec::Flag(
        "--headless", 0,
        "no window. On a terminal: each screen as text, buttons as a numbered choice. Otherwise (or with "
        "--json): each screen as one JSON line on standard output, then one result line (see the README).\n"
        "Answers are read from standard input, one a line: a button's number or caption, or \"close\" for "
        "the close button. At the end of input EXIT is pressed, or the close button where there is no EXIT.",
        SetFlag<&ProgramOptions::headless>),
    OptionSpec::Flag("--json", 0,
                     "machine-readable output, also on a terminal; with a window, the result line is printed when the "
                     "window closes; --list, --check and --history print JSON lines",
                     SetFlag<&ProgramOptions::json>),
    OptionSpec::Valued("--screenshots", "DIR", "a folder",
                       "save each screen as a PNG file in DIR (refused when other users can write to DIR, unless it "
                       "has the sticky bit)",
                       SetText<&ProgramOptions::screenshotsDir>),
    OptionSpec::Valued(
        "--scale", "N", "a number from 1 to 4",
        "draw N screen pixels per dialog pixel (1 to 4); default: the desktop's scale (GDK_SCALE, Wayland "
        "output scale, Xft.dpi), 1 headless",
        SetScale),
    OptionSpec::Flag("--yes", 'y', "press the offered action, then EXIT (unattended use); ignores input",
                     SetFlag<&ProgramOptions::yes>),
    OptionSpec::Flag("--debug", 0, "echo the firmware text and trace the protocol on standard error",
                     SetFlag<&ProgramOptions::debug>),
    OptionSpec::Valued(
        "--record", "FILE", "a file",
        "write every call to the HID devices, with its bytes and result, to FILE (JSON lines): a session "
        "to send with a problem report",
        SetText<&ProgramOptions::recordFile>),
    OptionSpec::Valued("--replay", "FILE", "a file",
                       "run against a recorded session instead of a device (a file of at most 64 MiB); a call the "
                       "recording does not hold ends it, with exit status 1",
                       SetText<&ProgramOptions::replayFile>),
    OptionSpec::Flag("--list", 0,
                     "list every supported device present, one per line: path, group, product id, USB location and "
                     "whether you may open it; opens none",
                     SetFlag<&ProgramOptions::list>),
    OptionSpec::Flag("--check", 0,
                     "find the device and read its version, say what an upgrade would do; no window, nothing sent "
                     "beyond the unlock and the version query",
                     SetFlag<&ProgramOptions::check>),
    OptionSpec::Valued("--device", "PATH", "a device path (rirud-uvariza --list shows them)",
                       "use this device (a /dev/hidrawN node or a path as --list prints it) instead of the first one "
                       "found",
                       SetText<&ProgramOptions::devicePath>),
    OptionSpec::Flag("--history", 0, "show the upgrades done so far (with --simulate: the simulated ones)",
                     SetFlag<&ProgramOptions::history>),
    OptionSpec::Flag("--help", 'h', "show this text", SetFlag<&ProgramOptions::help>),
    OptionSpec::Flag("--version", 'V', "show the program's version", SetFlag<&ProgramOptions::version>),
};

}  // namespace

std::string ParseSimulateValue(std::string_view value, SimulatedDeviceOptions& out) {
  out = SimulatedDeviceOptions{};
  if (value.empty()) return {};
  std::vector<std::string_view> items = Split(value, ',');
  std::size_t first = 0;
  if (items[0].find('=') == std::string_view::npos) {
    if (std::string error = ApplyKind(items[0], out); !error.empty()) return error;
    first = 1;
  }
  for (std::size_t i = first; i < items.size(); ++i) {
    const std::size_t eq = items[i].find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == items[i].size()) {
      return "--simulate: expected KEY=VALUE, got '" + std::string(items[i]) + "'";
    }
    if (std::string error = ApplyKey(items[i].substr(0, eq), items[i].substr(eq + 1), out); !error.empty()) {
      return error;
    }
  }
  return {};
}

ParsedOptions ParseProgramOptions(std::span<const std::string_view> args) {
  ParsedOptions result;
  ProgramOptions& o = result.options;
  result.error = ParseWithTable(kOptions, args, o);
  if (!result.error.empty()) return result;
  if (o.simulate && !o.replayFile.empty()) {
    result.error = "--simulate and --replay both name the device: use one of them";
  } else if (int(o.list) + int(o.check) + int(o.history) > 1) {
    result.error = "--list, --check and --history are separate tasks: give one of them";
  } else if (!o.devicePath.empty() && (o.list || o.history)) {
    result.error = "--device does not go with --list or --history";
  }
  return result;
}

std::string UsageText() {
  constexpr std::size_t kWidth = 80;
  const auto paragraph = [](std::string_view text) {
    std::string wrapped;
    for (const std::string& line : platform::WrapText(text, kWidth)) wrapped += line + "\n";
    return wrapped + "\n";
  };
  std::string text =
      "usage: rirud-uvariza [OPTION...]\n"
      "       rirud-uvariza --list | --check | --history [OPTION...]\n\n";
  text += paragraph("Finds a supported keyboard or mouse, shows its firmware version and offers the upgrade.");
  text += "Options:\n" + DescribeOptions(kOptions, kWidth) + "\n";
  text += paragraph(
      "Upgrades are recorded in $XDG_STATE_HOME/rirud-uvariza/history.jsonl (default "
      "~/.local/state/rirud-uvariza/history.jsonl).");
  text += paragraph(
      "Without a usable display the terminal is used when standard input and output are one; otherwise the "
      "program ends with status 1 before it touches any device.");
  static constexpr std::pair<const char*, const char*> kStatuses[] = {
      {"  0", "upgraded, and the new version read back"},
      {"  1", "the upgrade failed, or the device did not answer"},
      {"  2", "bad usage"},
      {"  3", "nothing to do: the firmware is current or newer"},
      {"  4", "no supported device"},
      {"  5", "a supported device was found but cannot be opened (permissions)"},
      {"  6", "another updater is running"},
      {"  7", "an upgrade was offered and not taken (--check: an upgrade is available)"},
  };
  text += "Exit status:\n";
  for (const auto& [status, meaning] : kStatuses) text += platform::TermAndText(status, meaning, 5, kWidth);
  text += paragraph("A signal that ends the program outside a transfer gives 128 + its number.");
  text.pop_back();
  return text;
}
