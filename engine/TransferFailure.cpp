#include "engine/TransferFailure.h"

#include "platform/Format.h"
#include "platform/Warning.h"

namespace {

using platform::Reader;
using platform::TextFor;

// SendCommand returns 1 without an errno: the link was closed, or every attempt ended in a
// reply the exchange would not accept.
const char* VerdictOf(const DeviceLink& link, Reader reader) {
  if (!link.isOpen) return TextFor(reader, "device not open");
  switch (link.replyError) {
    case kReplyBadCheckWord: return TextFor(reader, "no acknowledgement: reply check word wrong");
    case kReplyWrongCode: return TextFor(reader, "no acknowledgement: wrong reply code");
    case kReplyWrongSequence: return TextFor(reader, "no acknowledgement: wrong sequence number");
    case kReplyBadStatus: return TextFor(reader, "no acknowledgement: device reported a failure status");
    case kReplyResponseReadFailed: return TextFor(reader, "response could not be read");
    case kReplyAcknowledgementReadFailed: return TextFor(reader, "acknowledgement could not be read");
    case kReplyAccepted: break;
  }
  return TextFor(reader, "no acknowledgement");
}

std::string StepText(const TransferStep& step, Reader reader) {
  switch (step.command) {
    case TransferStep::Command::kStartTransfer: return TextFor(reader, "start transfer");
    case TransferStep::Command::kWriteBlock:
      return platform::Format(TextFor(reader, "write block %u of %u"), static_cast<unsigned>(step.block),
                              static_cast<unsigned>(step.blockCount));
  }
  return {};
}

}  // namespace

std::string DescribeTransferFailure(const TransferStep& step, const DeviceLink& link, int result, Reader reader) {
  const std::string path = link.hid.devicePath.empty() ? TextFor(reader, "no device") : link.hid.devicePath;
  const std::string error = result > 1 ? platform::ErrorTextFor(reader, result) : VerdictOf(link, reader);
  return platform::Format(TextFor(reader, "%s to %s: %s"), StepText(step, reader).c_str(), path.c_str(), error.c_str());
}

void ReportTransferFailure(const TransferStep& step, const DeviceLink& link, int result) {
  platform::Warn("%s", DescribeTransferFailure(step, link, result, Reader::kPerson).c_str());
}
