#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/ProgramTexts.h"

struct DeviceLink;

// Why an upgrade did not succeed: the step, the device and what went wrong as separate values a
// log can search, and the same as one line, for example
// "write block 100 of 256 to /dev/hidraw2: No such device". The values and `text` are English
// whatever the user's language, because scripts and files keep them; the person on the terminal
// reads DescribeUpgradeFailure(failure, platform::Reader::kPerson) instead.
struct UpgradeFailure {
  std::string step;                         // "start transfer", "write block", "query version", ...
  std::string devicePath;                   // the interface path of the device; empty when none was involved
  std::optional<std::uint32_t> block;       // the index the failed block carried
  std::optional<std::uint32_t> blockCount;  // of a transfer in this many blocks
  int error = 0;             // errno of the call that failed; 0 when the device answered, or nothing was sent
  std::string verdict;       // without an errno: the protocol's verdict, or what was wrong with the answer
  bool commandSent = false;  // the step was a command to the device (CommandFailure)
  std::string text;          // all of the above as one line, for machines

  bool operator==(const UpgradeFailure&) const = default;
};

// A command the device did not take. `step` is an English literal marked for the catalogue
// (N_("start transfer")). `result` is what SendCommand returned for it; the link's verdicts
// explain a result of 1. `block` and `blockCount` name a block write.
UpgradeFailure CommandFailure(std::string_view step, const DeviceLink& link, int result,
                              std::optional<std::uint32_t> block = std::nullopt,
                              std::optional<std::uint32_t> blockCount = std::nullopt);

// A command SendCommand reported done, whose answer the link's verdicts reject (a response that
// failed its checks, or the host's acknowledgement of it not written).
UpgradeFailure RejectedAnswer(std::string_view step, const DeviceLink& link);

// A step that failed without a call to the device: `why` says what was wrong.
UpgradeFailure StepFailure(std::string_view step, std::string_view devicePath, std::string_view why);

// The failure as one line for `reader`: English for a machine (what `text` holds), the user's
// language for a person, as far as the catalogue has the step and the verdict.
std::string DescribeUpgradeFailure(const UpgradeFailure& failure, platform::Reader reader);
