#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DeviceGroup.h"
#include "platform/FirmwareVersion.h"

// A way the simulated device goes wrong, to try the program's failure paths without hardware.
enum class SimulatedFault {
  kNone,
  kSilent,         // never answers a query (found, but does not answer)
  kTransferError,  // a block write fails half way through the transfer
  kOldVersion,     // restarts with the version it had before
  kNeverBack,      // reprograms and never comes back
  kNoAccess,       // its node may not be opened (no permission), as without the udev rule
};

// What `--simulate` asks for: a built-in device in place of the machine's hardware.
struct SimulatedDeviceOptions {
  platform::DeviceGroup group = platform::DeviceGroup::A;
  std::uint16_t productId = 0x0076;
  platform::FirmwareVersion version{5, 2, 1};
  std::uint8_t modelCode = 14;
  platform::FirmwareVersion newVersion{6, 0, 0};  // what it reports after flashing
  std::int64_t restartMs = 3000;                  // how long it is gone while reprogramming
  int removeAtBlock = -1;                         // -1, or the block index at which it is pulled out
  SimulatedFault fault = SimulatedFault::kNone;
  // A file that keeps the device's firmware version from run to run: read at start (`version` is
  // taken while it does not exist), written when the device reprograms itself. Empty: none.
  std::string stateFile;
};

struct ProgramOptions {
  // --simulate, once per device: each on a USB port of its own, in the order given. Empty: the
  // hardware (or the recording --replay names).
  std::vector<SimulatedDeviceOptions> simulate;
  bool headless = false;
  bool json = false;  // machine-readable output even on a terminal; JSON lines for --list, --check, --history
  bool yes = false;
  bool debug = false;
  bool help = false;
  bool version = false;
  std::string screenshotsDir;  // empty: no screenshots
  std::string recordFile;      // empty: no recording of the HID calls
  std::string replayFile;      // empty: the hardware or the simulated device
  bool list = false;           // list the supported devices present, then end
  bool check = false;          // detection and version check only, then end
  bool history = false;        // print the history of upgrades, then end
  bool notify = false;         // a desktop notice when the device present is offered an upgrade, then end
  std::string devicePath;      // --device: empty: the first supported device found
  int scale = 0;               // screen pixels per window pixel, 1 to 4; 0: the desktop's (windowed) or 1
  // --restart-timeout: how long the restarted device is awaited after its transfer; none: no limit.
  std::optional<int> restartTimeoutSeconds;
};

// The result of reading the command line: the options, or one line saying what is wrong.
struct ParsedOptions {
  ProgramOptions options;
  std::string error;  // empty when the command line is good
};

// Reads the arguments after the program name. Never touches anything; a bad command line only
// produces `error`, and the caller prints it with a pointer to --help and exits with status 2.
ParsedOptions ParseProgramOptions(std::span<const std::string_view> args);

// Reads a `--simulate` value such as "mouse,pid=0079,version=1.3.7,restart-ms=500".
// Returns the error text, or an empty string when the value is good.
std::string ParseSimulateValue(std::string_view value, SimulatedDeviceOptions& out);

// The text of --help, made from the table of options, laid out for a terminal `width` columns wide
// (kept between 72 and 120).
std::string UsageText(std::size_t width = 80);
