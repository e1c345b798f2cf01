#include "engine/UpgradeFailure.h"

#include <cstring>

#include "hid/DeviceLink.h"

namespace {

// SendCommand returns 1 without an errno: the link was closed, or every attempt ended in a
// reply the exchange would not accept.
std::string VerdictOf(const DeviceLink& link) {
  if (!link.isOpen) return "device not open";
  switch (link.replyError) {
    case kReplyResponseReadFailed: return "response could not be read";
    case kReplyAcknowledgementReadFailed: return "acknowledgement could not be read";
    case kReplyAccepted: return "no acknowledgement";
    default: return "no acknowledgement: " + ReplyErrorText(link.replyError);
  }
}

// "write block 100 of 256", "start transfer".
std::string StepText(const UpgradeFailure& failure) {
  std::string text = failure.step;
  if (failure.block) text += " " + std::to_string(*failure.block);
  if (failure.blockCount) text += " of " + std::to_string(*failure.blockCount);
  return text;
}

}  // namespace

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

UpgradeFailure CommandFailure(std::string_view step, const DeviceLink& link, int result,
                              std::optional<std::uint32_t> block, std::optional<std::uint32_t> blockCount) {
  UpgradeFailure failure;
  failure.step = step;
  failure.devicePath = link.hid.devicePath;
  failure.block = block;
  failure.blockCount = blockCount;
  if (result > 1) {
    failure.error = result;
  } else {
    failure.verdict = VerdictOf(link);
  }
  const std::string path = failure.devicePath.empty() ? "no device" : failure.devicePath;
  failure.text = StepText(failure) + " to " + path + ": " +
                 (failure.error != 0 ? std::string(std::strerror(failure.error)) : failure.verdict);
  return failure;
}

UpgradeFailure StepFailure(std::string_view step, std::string_view devicePath, std::string_view why) {
  UpgradeFailure failure;
  failure.step = step;
  failure.devicePath = devicePath;
  failure.verdict = why;
  failure.text = StepText(failure) + (devicePath.empty() ? "" : " for " + failure.devicePath) + ": " + failure.verdict;
  return failure;
}
