/*
 * Turns the command line into ProgramOptions and builds the --help text, both from the single
 * kOptions table. Each table entry pairs an option with a setter that writes one field and returns
 * error text, empty on success. ParseProgramOptions hands the table to ParseWithTable, then
 * rejects option combinations that do not go together. A --simulate value goes through
 * ParseSimulateValue: an optional device kind first, then KEY=VALUE items applied in order to
 * defaults. The first error found ends the parse and is the only one reported.
 */
#include "app/ProgramOptions.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "app/OptionTable.h"
#include "app/frontend/StopRequests.h"
#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"
#include "platform/text/TextColumns.h"

namespace {

// Restart times above this are surely a typing mistake; the limit also keeps the simulation from
// waiting for hours.
constexpr std::int64_t kMaxRestartMs = 600000;

// More simulated devices than a machine has USB ports are a mistake in a script.
constexpr std::size_t kMaxSimulatedDevices = 16;

// A wait for the restarted device longer than a day is no limit at all.
constexpr int kMaxRestartTimeoutSeconds = 86400;

// Always returns at least one part, and keeps empty parts: "a,,b" gives {"a", "", "b"}, "a," gives
// {"a", ""} and "" gives {""}. ParseSimulateValue relies on that, both for items[0] and for
// rejecting empty items.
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

// Succeeds only when from_chars consumes the whole text; "12x" or " 12" fails. An out-of-range
// value fails through the errc check, and the empty check makes "" a failure.
template <class T>
bool ParseNumber(std::string_view text, int base, T& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseHexId(std::string_view text, std::uint16_t& out) {
  // The prefix is optional, so "0079" and "0x0079" both give 0x0079; "0x" alone leaves an empty
  // text, which ParseNumber rejects.
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  // At most four hex digits, so "00079" is refused even though its value fits in 16 bits.
  return text.size() <= 4 && ParseNumber(text, 16, out);
}

bool ParseByte(std::string_view text, std::uint8_t& out) {
  unsigned value = 0;
  // The value is parsed as unsigned so that 256 can be caught rather than overflowing the byte.
  // The length check rejects "0255".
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

// A kind resets the whole device, so it must come before any key, as ParseSimulateValue ensures.
// The mouse keeps the default versions and changes only group, product id and model code.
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
  return platform::Format(_("--simulate: unknown device kind '%s' (keyboard or mouse)"), std::string(kind).c_str());
}

// Keys are applied in the order given, so a repeated key keeps its last value: "pid=1,pid=2"
// leaves 0x0002. Each message quotes the item exactly as typed.
std::string ApplyKey(std::string_view key, std::string_view value, SimulatedDeviceOptions& out) {
  const std::string given = std::string(key) + "=" + std::string(value);
  const auto where = [&given](const char* expected) {
    return platform::Format(_("--simulate: %s: expected %s"), given.c_str(), expected);
  };
  if (key == "pid") {
    return ParseHexId(value, out.productId) ? "" : where(_("a hexadecimal product id"));
  }
  if (key == "version") {
    return ParseVersion(value, out.version) ? "" : where(_("a version a.b.c (0-255 each)"));
  }
  if (key == "newversion") {
    return ParseVersion(value, out.newVersion) ? "" : where(_("a version a.b.c (0-255 each)"));
  }
  if (key == "model") {
    return ParseByte(value, out.modelCode) ? "" : where(_("a model code 0-255"));
  }
  if (key == "restart-ms") {
    std::int64_t ms = 0;
    // from_chars accepts a leading '-' for this signed type, hence the ms < 0 test. The
    // nine-character limit rejects long digit strings before they are parsed; the accepted range
    // is 0 to 600000.
    if (value.size() > 9 || !ParseNumber(value, 10, ms) || ms < 0 || ms > kMaxRestartMs) {
      return where(platform::Format(_("milliseconds from 0 to %lld"), static_cast<long long>(kMaxRestartMs)).c_str());
    }
    out.restartMs = ms;
    return {};
  }
  if (key == "remove-at-block") {
    int block = 0;
    // Nine digits stay below the int range, so a long value is refused here rather than by
    // from_chars. Negative values are refused, so the default -1 (never pulled out) cannot be
    // given explicitly.
    if (value.size() > 9 || !ParseNumber(value, 10, block) || block < 0) {
      return where(_("a block index from 0"));
    }
    out.removeAtBlock = block;
    return {};
  }
  if (key == "state") {
    // The caller has already refused an empty value, so a state key always names a file. Whether
    // two devices share it is checked later, in SetSimulate.
    out.stateFile = std::string(value);
    return {};
  }
  if (key == "fault") {
    // Exact, case-sensitive names only; kNone has no name, so a fault once set cannot be unset
    // within the same value.
    static constexpr std::pair<std::string_view, SimulatedFault> kFaults[] = {
        {"silent", SimulatedFault::kSilent},          {"transfer-error", SimulatedFault::kTransferError},
        {"old-version", SimulatedFault::kOldVersion}, {"never-back", SimulatedFault::kNeverBack},
        {"no-access", SimulatedFault::kNoAccess},
    };
    for (const auto& [name, fault] : kFaults) {
      if (value == name) {
        out.fault = fault;
        return {};
      }
    }
    return where(_("silent, transfer-error, old-version, never-back or no-access"));
  }
  return platform::Format(_("--simulate: unknown key '%s' (pid, version, model, newversion, restart-ms, "
                            "remove-at-block, fault, state)"),
                          std::string(key).c_str());
}

// One instantiation per bool member, giving each kOptions entry a setter for its own field. The
// value is ignored because flags take none.
template <bool ProgramOptions::*flag>
std::string SetFlag(ProgramOptions& o, std::string_view /*value*/) {
  o.*flag = true;
  return {};
}

// A repeated option overwrites the earlier text, so the last one given wins.
template <std::string ProgramOptions::*text>
std::string SetText(ProgramOptions& o, std::string_view value) {
  o.*text = std::string(value);
  return {};
}

// Each --simulate adds one device, up to the limit of 16. The value is parsed into a local device,
// so a bad value leaves o.simulate as it was.
std::string SetSimulate(ProgramOptions& o, std::string_view value) {
  // Checked before parsing, so the 17th --simulate fails whatever its value.
  if (o.simulate.size() == kMaxSimulatedDevices) {
    return platform::Format(_("--simulate: at most %d devices"), static_cast<int>(kMaxSimulatedDevices));
  }
  SimulatedDeviceOptions device;
  if (std::string error = ParseSimulateValue(value, device); !error.empty()) return error;
  for (const SimulatedDeviceOptions& other : o.simulate) {
    // Devices without a state file never clash. Two devices naming the same file do, even if the
    // earlier one was given as a different kind.
    if (!device.stateFile.empty() && other.stateFile == device.stateFile) {
      return platform::Format(_("--simulate: two devices keep their state in %s: give each a file of its own"),
                              device.stateFile.c_str());
    }
  }
  o.simulate.push_back(std::move(device));
  return {};
}

std::string SetRestartTimeout(ProgramOptions& o, std::string_view value) {
  int seconds = 0;
  // The five-character limit lets "86400" through but refuses "100000" before parsing. Zero is
  // refused: no limit is expressed by leaving the option out.
  if (value.size() > 5 || !ParseNumber(value, 10, seconds) || seconds < 1 || seconds > kMaxRestartTimeoutSeconds) {
    return platform::Format(_("--restart-timeout needs whole seconds from 1 to %d"), kMaxRestartTimeoutSeconds);
  }
  o.restartTimeoutSeconds = seconds;
  return {};
}

std::string SetScale(ProgramOptions& o, std::string_view value) {
  // Exactly one digit from '1' to '4', so "04" and "1.5" fail. Subtracting '0' turns '3' into 3.
  if (value.size() != 1 || value[0] < '1' || value[0] > '4') return _("--scale needs a number from 1 to 4");
  o.scale = value[0] - '0';
  return {};
}

// The program's options, in the order the usage lists them. Each value obeys OptionTable's rule:
// one that starts with '-' never reaches these functions.
constexpr OptionSpec kOptions[] = {
    OptionSpec::Attached(
        "--simulate", "[=KIND[,KEY=VALUE...]]",
        N_("use a built-in simulated device instead of the hardware.\n"
           "KIND: keyboard (default: product id 0076, version 5.2.1, model 14) or mouse (product id 0078, "
           "version 5.2.1, model 7).\n"
           "KEYs: pid (hex), version (a.b.c), model (decimal), newversion (a.b.c, default 6.0.0), restart-ms "
           "(time it is gone while reprogramming, default 3000), remove-at-block (pulled out when this block "
           "index arrives), fault (silent, transfer-error, old-version, never-back or no-access), state (a file "
           "that keeps its version from run to run: read at start, version while it does not exist, written when "
           "the device reprograms itself).\n"
           "Given more than once: one device each, each on a USB port of its own."),
        SetSimulate),
    OptionSpec::Flag(
        "--headless", 0,
        N_("no window. On a terminal: each screen as text, buttons as a numbered choice. Otherwise (or with "
           "--json): each screen as one JSON line on standard output, then one result line (see rirud-uvariza(1)).\n"
           "Answers are read from standard input, one a line: a button's number or caption, or \"close\" for "
           "the close button. At the end of input EXIT is pressed, or the close button where there is no EXIT."),
        SetFlag<&ProgramOptions::headless>),
    OptionSpec::Flag(
        "--json", 0,
        N_("machine-readable output, also on a terminal; with a window, the result line is printed when the "
           "window closes; --list, --check and --history print JSON lines"),
        SetFlag<&ProgramOptions::json>),
    OptionSpec::Valued("--screenshots", "DIR", N_("a folder"),
                       N_("save each screen as a PNG file in DIR (refused when other users can write to DIR, unless "
                          "it has the sticky bit)"),
                       SetText<&ProgramOptions::screenshotsDir>),
    OptionSpec::Valued(
        "--scale", "N", N_("a number from 1 to 4"),
        N_("draw N screen pixels per dialog pixel (1 to 4); default: the desktop's scale (GDK_SCALE, Wayland "
           "output scale, Xft.dpi), 1 headless"),
        SetScale),
    OptionSpec::Valued(
        "--restart-timeout", "SECONDS", N_("whole seconds"),
        N_("after the firmware was sent, wait at most SECONDS for the device to come back; the run then ends "
           "as unverified (exit status 8), its new version not read. Default: no limit"),
        SetRestartTimeout),
    OptionSpec::Flag("--yes", 'y', N_("press the offered action, then EXIT (unattended use); ignores input"),
                     SetFlag<&ProgramOptions::yes>),
    OptionSpec::Flag("--debug", 0, N_("echo the firmware text and trace the protocol on standard error"),
                     SetFlag<&ProgramOptions::debug>),
    OptionSpec::Valued(
        "--record", "FILE", N_("a file"),
        N_("write every call to the HID devices, with its bytes and result, to FILE (JSON lines): a session "
           "to send with a problem report"),
        SetText<&ProgramOptions::recordFile>),
    OptionSpec::Valued("--replay", "FILE", N_("a file"),
                       N_("run against a recorded session instead of a device (a file of at most 64 MiB); a call the "
                          "recording does not hold ends it, with exit status 1"),
                       SetText<&ProgramOptions::replayFile>),
    OptionSpec::Flag("--list", 0,
                     N_("list every supported device present, one per line: path, group, product id, USB location and "
                        "whether you may open it; opens none"),
                     SetFlag<&ProgramOptions::list>),
    OptionSpec::Flag("--check", 0,
                     N_("find the device and read its version, say what an upgrade would do; no window, nothing sent "
                        "beyond the unlock and the version query"),
                     SetFlag<&ProgramOptions::check>),
    OptionSpec::Flag("--notify", 0,
                     N_("check the device as --check does and, when it is offered an upgrade, show a desktop "
                        "notice whose action opens the updater for it; nothing is shown when another updater "
                        "runs. The udev rule starts it on plug; NotifyOnPlug=0 in the settings file turns it off"),
                     SetFlag<&ProgramOptions::notify>),
    OptionSpec::Valued(
        "--device", "DEVICE", N_("a device (rirud-uvariza --list shows them)"),
        N_("use this device instead of the first one found: its node as --list shows it (hidraw2 or "
           "/dev/hidraw2, or the node of another of its interfaces), its path as --list --json prints it, or its "
           "USB location (usb:1-2)"),
        SetText<&ProgramOptions::devicePath>),
    OptionSpec::Flag("--history", 0, N_("show the upgrades done so far (with --simulate: the simulated ones)"),
                     SetFlag<&ProgramOptions::history>),
    OptionSpec::Flag("--help", 'h', N_("show this text"), SetFlag<&ProgramOptions::help>),
    OptionSpec::Flag("--version", 'V', N_("show the program's version"), SetFlag<&ProgramOptions::version>),
};

}  // namespace

// Reads one --simulate value into `out`, starting from the keyboard defaults, and returns error
// text, empty on success.
std::string ParseSimulateValue(std::string_view value, SimulatedDeviceOptions& out) {
  // Reset first, so an empty value yields the keyboard defaults and no earlier value leaks in.
  out = SimulatedDeviceOptions{};
  if (value.empty()) return {};
  std::vector<std::string_view> items = Split(value, ',');
  std::size_t first = 0;
  // Only the first item may be a kind, recognised by having no '='. "keyboard,mouse" therefore
  // fails on "mouse" as a malformed KEY=VALUE item.
  if (items[0].find('=') == std::string_view::npos) {
    if (std::string error = ApplyKind(items[0], out); !error.empty()) return error;
    first = 1;
  }
  for (std::size_t i = first; i < items.size(); ++i) {
    const std::size_t eq = items[i].find('=');
    // Refuses a bare word ("pid"), an empty key ("=5"), an empty value ("pid=") and an empty item
    // ("a,,b"). Only the first '=' splits, so "state=a=b" names the file "a=b".
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == items[i].size()) {
      return platform::Format(_("--simulate: expected KEY=VALUE, got '%s'"), std::string(items[i]).c_str());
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
  // Table errors come first; the combination checks below only see options that each parsed well.
  result.error = ParseWithTable(kOptions, args, o);
  if (!result.error.empty()) return result;
  // Only the first conflict found is reported, because the checks are chained with else-if.
  if (!o.simulate.empty() && !o.replayFile.empty()) {
    result.error = _("--simulate and --replay both name the device: use one of them");
  } else if (int(o.list) + int(o.check) + int(o.history) + int(o.notify) > 1) {
    result.error = _("--list, --check, --history and --notify are separate tasks: give one of them");
  } else if (!o.devicePath.empty() && (o.list || o.history)) {
    result.error = _("--device does not go with --list or --history");
  }
  return result;
}

std::string UsageText(std::size_t width) {
  // Narrower than this the synopsis does not fit; wider, lines get hard to read.
  const std::size_t kWidth = std::clamp<std::size_t>(width, 72, 120);
  // Wraps one paragraph to the width, ends each line with a newline, and adds a blank line after
  // the paragraph.
  const auto paragraph = [kWidth](std::string_view text) {
    std::string wrapped;
    for (const std::string& line : platform::WrapText(text, kWidth)) wrapped += line + "\n";
    return wrapped + "\n";
  };
  std::string text =
      _("usage: rirud-uvariza [OPTION...]\n"
        "       rirud-uvariza --list | --check | --history | --notify [OPTION...]\n");
  text += "\n";
  text += paragraph(_("Finds a supported keyboard or mouse, shows its firmware version and offers the upgrade."));
  // The option list comes from the same kOptions table the parser uses, so the help shows exactly
  // the options that are accepted.
  text += std::string(_("Options:")) + "\n" + DescribeOptions(kOptions, kWidth) + "\n";
  text += paragraph(
      _("Upgrades are recorded in $XDG_STATE_HOME/rirud-uvariza/history.jsonl (default "
        "~/.local/state/rirud-uvariza/history.jsonl). Why an upgrade failed is said on standard error and in the "
        "systemd journal (journalctl -t rirud-uvariza)."));
  text +=
      paragraph(_("Without a usable display the terminal is used when standard input and output are one; otherwise the "
                  "program ends with status 1 before it touches any device."));
  text += paragraph(
      _("In the window, Tab and Shift+Tab move among the buttons, and space or Enter presses the one with the "
        "focus; the desktop's close presses the window's close button where it is shown."));
  // The meanings are only marked for translation here; _() translates each one where it is
  // printed.
  static constexpr std::pair<const char*, const char*> kStatuses[] = {
      {"  0", N_("upgraded, and the new version read back")},
      {"  1", N_("the upgrade failed, or the device did not answer")},
      {"  2", N_("bad usage")},
      {"  3", N_("nothing to do: the firmware is current or newer")},
      {"  4", N_("no supported device")},
      {"  5", N_("a supported device was found but cannot be opened (permissions)")},
      {"  6", N_("another updater is running")},
      {"  7", N_("an upgrade was offered and not taken (--check: an upgrade is available)")},
      {"  8", N_("the firmware was sent, but the wait for the restarted device was ended (closed, a signal, "
                 "--restart-timeout) before its new version was read")},
  };
  text += std::string(_("Exit status:")) + "\n";
  for (const auto& [status, meaning] : kStatuses) text += platform::TermAndText(status, _(meaning), 5, kWidth);
  // Integer division reports the held-stop wait in whole seconds, rounded down.
  text += paragraph(platform::Format(
      _("During the transfer every signal that would end the program is held back, and Ctrl+Z is ignored. "
        "Afterwards each of them ends the wait for the restarted device (unverified) or closes the result, "
        "and the run ends with its result's status; a signal held back during the transfer does "
        "so once the result is known, or after %d s of waiting for the device. Before an upgrade a signal "
        "ends the program with 128 + its number."),
      static_cast<int>(StopRequests::kHeldStopWaitMs / 1000)));
  text += paragraph(_("More in the manual page: man rirud-uvariza."));
  // Drops the blank line the last paragraph added, so the text ends with a single newline.
  text.pop_back();
  return text;
}
