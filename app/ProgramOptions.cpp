#include "app/ProgramOptions.h"

#include <charconv>
#include <utility>
#include <vector>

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

std::string_view OptionName(std::string_view arg) { return arg.substr(0, arg.find('=')); }

// The options whose value is a file name, given as "--opt FILE" or "--opt=FILE".
std::string* FileOption(std::string_view arg, ProgramOptions& o) {
  const std::string_view name = OptionName(arg);
  if (name == "--record") return &o.recordFile;
  if (name == "--replay") return &o.replayFile;
  return nullptr;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; `i` moves past a separate
// value. Empty when the value is missing or empty.
std::string_view OptionValue(std::span<const std::string_view> args, std::size_t& i, std::string_view name) {
  const std::string_view arg = args[i];
  if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  if (i + 1 >= args.size()) return {};
  return args[++i];
}

bool IsOption(std::string_view arg, std::string_view name) {
  return arg == name || (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=');
}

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
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--headless") {
      o.headless = true;
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--yes") {
      o.yes = true;
    } else if (arg == "--debug") {
      o.debug = true;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--simulate" || arg.starts_with("--simulate=")) {
      const std::string_view value = arg == "--simulate" ? std::string_view{} : arg.substr(11);
      SimulatedDeviceOptions device;
      if (std::string error = ParseSimulateValue(value, device); !error.empty()) {
        result.error = std::move(error);
        return result;
      }
      o.simulate = device;
    } else if (std::string* file = FileOption(arg, o)) {
      const std::string_view value = OptionValue(args, i, OptionName(arg));
      if (value.empty()) {
        result.error = std::string(OptionName(arg)) + " needs a file";
        return result;
      }
      *file = std::string(value);
    } else if (IsOption(arg, "--screenshots")) {
      const std::string_view dir = OptionValue(args, i, "--screenshots");
      if (dir.empty()) {
        result.error = "--screenshots needs a folder";
        return result;
      }
      // Most likely an option typed where the folder should be; as a folder name it would also
      // be read as an option by every tool the user tries on it.
      if (dir.starts_with('-')) {
        result.error = "--screenshots: folder name '" + std::string(dir) + "' starts with '-' (write ./" +
                       std::string(dir) + " for such a folder)";
        return result;
      }
      o.screenshotsDir = std::string(dir);
    } else if (IsOption(arg, "--device")) {
      const std::string_view path = OptionValue(args, i, "--device");
      if (path.empty()) {
        result.error = "--device needs a device path (rirud-uvariza --list shows them)";
        return result;
      }
      o.devicePath = std::string(path);
    } else if (arg == "--list") {
      o.list = true;
    } else if (arg == "--check") {
      o.check = true;
    } else if (arg == "--history") {
      o.history = true;
    } else if (IsOption(arg, "--scale")) {
      const std::string_view value = OptionValue(args, i, "--scale");
      if (value.size() != 1 || value[0] < '1' || value[0] > '4') {
        result.error = "--scale needs a number from 1 to 4";
        return result;
      }
      o.scale = value[0] - '0';
    } else {
      result.error = "unknown option '" + std::string(arg) + "'";
      return result;
    }
  }
  if (o.simulate && !o.replayFile.empty()) {
    result.error = "--simulate and --replay both name the device: use one of them";
  } else if (int(o.list) + int(o.check) + int(o.history) > 1) {
    result.error = "--list, --check and --history are separate tasks: give one of them";
  } else if (!o.devicePath.empty() && (o.list || o.history)) {
    result.error = "--device does not go with --list or --history";
  }
  return result;
}

std::string_view UsageText() {
  return "usage: rirud-uvariza [--simulate[=KIND[,KEY=VALUE...]]] [--headless] [--json] [--screenshots DIR]\n"
         "                     [--scale N] [--yes] [--debug] [--device PATH] [--record FILE]\n"
         "                     [--replay FILE] [--help] [--version]\n"
         "       rirud-uvariza --list | --check | --history [--json] [--device PATH] [--simulate...]\n"
         "\n"
         "Finds a supported keyboard or mouse, shows its firmware version and offers the upgrade.\n"
         "\n"
         "  --simulate[=...]   use a built-in simulated device instead of the hardware.\n"
         "                     KIND: keyboard (default: product id 0076, version 5.2.1, model 14)\n"
         "                           or mouse (product id 0078, version 5.2.1, model 7)\n"
         "                     KEYs: pid (hex), version (a.b.c), model (decimal),\n"
         "                           newversion (a.b.c, default 6.0.0),\n"
         "                           restart-ms (time it is gone while reprogramming, default 3000),\n"
         "                           remove-at-block (pulled out when this block index arrives)\n"
         "                           fault (silent, transfer-error, old-version or never-back)\n"
         "  --headless         no window. On a terminal: each screen as text, buttons as a numbered\n"
         "                     choice. Otherwise (or with --json): each screen as one JSON line on\n"
         "                     standard output, then one result line (see the README).\n"
         "                     Answers are read from standard input, one a line: a button's number\n"
         "                     or caption, or \"close\" for the close button. At the end of input\n"
         "                     EXIT is pressed, or the close button where there is no EXIT.\n"
         "  --json             machine-readable output, also on a terminal; with a window, the\n"
         "                     result line is printed when the window closes; --list, --check\n"
         "                     and --history print JSON lines\n"
         "  --screenshots DIR  save each screen as a PNG file in DIR\n"
         "  --scale N          draw N screen pixels per dialog pixel (1 to 4); default: the\n"
         "                     desktop's scale (GDK_SCALE, Wayland output scale, Xft.dpi),\n"
         "                     1 headless\n"
         "  --yes              press the offered action, then EXIT (unattended use); ignores input\n"
         "  --debug            echo the firmware text and trace the protocol on standard error\n"
         "  --record FILE      write every call to the HID devices, with its bytes and result,\n"
         "                     to FILE (JSON lines): a session to send with a problem report\n"
         "  --replay FILE      run against a recorded session instead of a device; a call the\n"
         "                     recording does not hold ends it, with exit status 1\n"
         "  --list             list every supported device present, one per line: path, group,\n"
         "                     product id, USB location and whether you may open it; opens none\n"
         "  --check            find the device and read its version, say what an upgrade would do;\n"
         "                     no window, nothing sent beyond the unlock and the version query\n"
         "  --device PATH      use this device (a /dev/hidrawN node or a path as --list prints\n"
         "                     it) instead of the first one found\n"
         "  --history          show the upgrades done so far (with --simulate: the simulated ones)\n"
         "  --help             show this text\n"
         "  --version          show the program's version\n"
         "\n"
         "Exit status of --check: 3 the firmware is current or newer, 7 an upgrade is available,\n"
         "4 no supported device, 5 the device cannot be opened (permissions), 6 another updater\n"
         "runs, 1 the device did not answer. --list: 0, or 4 when no supported device is present.\n"
         "Upgrades are recorded in $XDG_STATE_HOME/rirud-uvariza/history.jsonl\n"
         "(default ~/.local/state/rirud-uvariza/history.jsonl).\n"
         "\n"
         "Without a usable display the terminal is used when standard input and output are one;\n"
         "otherwise the program ends with status 1 before it touches any device.\n"
         "\n"
         "Exit status:\n"
         "  0  upgraded, and the new version read back      4  no supported device\n"
         "  1  the upgrade failed, or the device did not     5  a supported device cannot be opened\n"
         "     answer                                        6  another updater is running\n"
         "  2  bad usage                                     7  an upgrade was offered and not taken\n"
         "  3  nothing to do: the firmware is current or newer\n"
         "  A signal that ends the program outside a transfer gives 128 + its number.\n";
}
