#include "engine/UpgradeFailure.h"

#include "hid/DeviceLink.h"
#include "hid/SendCommand.h"
#include "platform/text/Format.h"

namespace {

using platform::Reader;
using platform::TextFor;

// SendCommand's result that is not an errno: the link was closed, or every attempt ended in a
// reply the exchange would not accept. Whole phrases, so that the catalogue can have each.
const char* VerdictOf(const DeviceLink& link) {
  if (!link.isOpen) return N_("device not open");
  switch (link.replyError) {
    case kReplyBadCheckWord: return N_("no acknowledgement: reply check word wrong");
    case kReplyWrongCode: return N_("no acknowledgement: wrong reply code");
    case kReplyWrongSequence: return N_("no acknowledgement: wrong sequence number");
    case kReplyBadStatus: return N_("no acknowledgement: device reported a failure status");
    case kReplyResponseReadFailed: return N_("response could not be read");
    case kReplyAcknowledgementReadFailed: return N_("acknowledgement could not be read");
    default: return N_("no acknowledgement");
  }
}

// "write block 100 of 256", "start transfer".
std::string StepText(const UpgradeFailure& failure, Reader reader) {
  const char* step = TextFor(reader, failure.step.c_str());
  if (failure.block && failure.blockCount) {
    return platform::Format(TextFor(reader, "%s %u of %u"), step, static_cast<unsigned>(*failure.block),
                            static_cast<unsigned>(*failure.blockCount));
  }
  if (failure.block) return platform::Format("%s %u", step, static_cast<unsigned>(*failure.block));
  return step;
}

std::string ReplyErrorText(std::uint32_t replyError) {
  switch (replyError) {
    case kReplyAccepted: return "accepted";
    case kReplyBadCheckWord: return "reply check word wrong";
    case kReplyWrongCode: return "wrong reply code";
    case kReplyWrongSequence: return "wrong sequence number";
    case kReplyBadStatus: return "device reported a failure status";
    case kReplyResponseReadFailed: return "response could not be read";
    case kReplyAcknowledgementReadFailed: return "acknowledgement could not be read";
    default: break;
  }
  return "reply error " + std::to_string(replyError);
}

}  // namespace

UpgradeFailure RejectedAnswer(std::string_view step, const DeviceLink& link) {
  const std::string why = link.sendError != 0 ? "the host's acknowledgement could not be written"
                                              : "answer rejected: " + ReplyErrorText(link.replyError);
  return StepFailure(step, link.hid.devicePath, why);
}

UpgradeFailure CommandFailure(std::string_view step, const DeviceLink& link, int result,
                              std::optional<std::uint32_t> block, std::optional<std::uint32_t> blockCount) {
  UpgradeFailure failure;
  failure.step = step;
  failure.devicePath = link.hid.devicePath;
  failure.block = block;
  failure.blockCount = blockCount;
  failure.commandSent = true;
  if (IsTransferErrno(link, result)) {
    failure.error = result;
  } else {
    failure.verdict = VerdictOf(link);
  }
  failure.text = DescribeUpgradeFailure(failure, Reader::kMachine);
  return failure;
}

UpgradeFailure StepFailure(std::string_view step, std::string_view devicePath, std::string_view why) {
  UpgradeFailure failure;
  failure.step = step;
  failure.devicePath = devicePath;
  failure.verdict = why;
  failure.text = DescribeUpgradeFailure(failure, Reader::kMachine);
  return failure;
}

std::string DescribeUpgradeFailure(const UpgradeFailure& failure, Reader reader) {
  const std::string step = StepText(failure, reader);
  const std::string why =
      failure.error != 0 ? platform::ErrorTextFor(reader, failure.error) : TextFor(reader, failure.verdict.c_str());
  if (failure.commandSent) {
    const char* path = failure.devicePath.empty() ? TextFor(reader, "no device") : failure.devicePath.c_str();
    return platform::Format(TextFor(reader, "%s to %s: %s"), step.c_str(), path, why.c_str());
  }
  if (failure.devicePath.empty()) return platform::Format(TextFor(reader, "%s: %s"), step.c_str(), why.c_str());
  return platform::Format(TextFor(reader, "%s for %s: %s"), step.c_str(), failure.devicePath.c_str(), why.c_str());
}
