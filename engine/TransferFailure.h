#pragma once

#include <cstdint>
#include <string>

#include "hid/DeviceLink.h"
#include "platform/ProgramTexts.h"

// The transfer step the device did not take.
struct TransferStep {
  enum class Command { kStartTransfer, kWriteBlock };
  Command command = Command::kStartTransfer;
  std::uint32_t block = 0;       // kWriteBlock: the index the block carried
  std::uint32_t blockCount = 0;  // kWriteBlock: of a transfer in this many blocks
};

// The line that says why a transfer stopped: what was being sent, to which device, and what went
// wrong, for example "write block 201 of 432 to /dev/hidraw2: No such device". `result` is what
// SendCommand returned for the step; the link's verdicts explain a result of 1. In the person's
// language, or in English for what scripts and files keep (platform/ProgramTexts.h).
std::string DescribeTransferFailure(const TransferStep& step, const DeviceLink& link, int result,
                                    platform::Reader reader);

// Writes the person's line to standard error (platform::Warn), where the --debug trace also goes.
void ReportTransferFailure(const TransferStep& step, const DeviceLink& link, int result);
