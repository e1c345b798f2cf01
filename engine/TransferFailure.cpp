#include "engine/TransferFailure.h"

#include <cstdio>
#include <cstring>

#include "platform/Format.h"
#include "platform/ProgramTexts.h"
#include "platform/Warning.h"

namespace {

// SendCommand returns 1 without an errno: the link was closed, or every attempt ended in a
// reply the exchange would not accept.
std::string VerdictOf(const DeviceLink& link) {
  if (!link.isOpen) return _("device not open");
  switch (link.replyError) {
    case kReplyBadCheckWord: return _("no acknowledgement: reply check word wrong");
    case kReplyWrongCode: return _("no acknowledgement: wrong reply code");
    case kReplyWrongSequence: return _("no acknowledgement: wrong sequence number");
    case kReplyBadStatus: return _("no acknowledgement: device reported a failure status");
    case kReplyResponseReadFailed: return _("response could not be read");
    case kReplyAcknowledgementReadFailed: return _("acknowledgement could not be read");
    case kReplyAccepted: break;
  }
  return _("no acknowledgement");
}

}  // namespace

std::string DescribeTransferFailure(std::string_view step, const DeviceLink& link, int result) {
  const std::string path = link.hid.devicePath.empty() ? _("no device") : link.hid.devicePath;
  const std::string error = result > 1 ? std::strerror(result) : VerdictOf(link);
  return platform::Format(_("%s to %s: %s"), std::string(step).c_str(), path.c_str(), error.c_str());
}

void ReportTransferFailure(std::string_view step, const DeviceLink& link, int result) {
  platform::Warn("%s", DescribeTransferFailure(step, link, result).c_str());
}
