#include "engine/TransferFailure.h"

#include <cstdio>
#include <cstring>

#include "platform/Warning.h"

namespace {

// SendCommand returns 1 without an errno: the link was closed, or every attempt ended in a
// reply the exchange would not accept.
std::string VerdictOf(const DeviceLink& link) {
  if (!link.isOpen) return "device not open";
  switch (link.replyError) {
    case kReplyBadCheckWord: return "no acknowledgement: reply check word wrong";
    case kReplyWrongCode: return "no acknowledgement: wrong reply code";
    case kReplyWrongSequence: return "no acknowledgement: wrong sequence number";
    case kReplyBadStatus: return "no acknowledgement: device reported a failure status";
    case kReplyResponseReadFailed: return "response could not be read";
    case kReplyAcknowledgementReadFailed: return "acknowledgement could not be read";
    case kReplyAccepted: break;
  }
  return "no acknowledgement";
}

}  // namespace

std::string DescribeTransferFailure(std::string_view step, const DeviceLink& link, int result) {
  const std::string path = link.hid.devicePath.empty() ? "no device" : link.hid.devicePath;
  const std::string error = result > 1 ? std::strerror(result) : VerdictOf(link);
  return std::string(step) + " to " + path + ": " + error;
}

void ReportTransferFailure(std::string_view step, const DeviceLink& link, int result) {
  platform::Warn("%s", DescribeTransferFailure(step, link, result).c_str());
}
