#include "tests/campaign/ScreenKind.h"

#include "localization/ScreenTexts.h"
#include "localization/TranslateText.h"

namespace campaign {

ScreenKind KindOf(const Screen& s) {
  if (!s.upgradeDialog) return ScreenKind::kOther;
  const ScreenDescription& d = s.screen;
  if (d.body == std::u16string(TranslateText(screen_text::kSuccessBody))) return ScreenKind::kSuccess;
  if (d.body == std::u16string(TranslateText(screen_text::kFailureBody))) {
    return ScreenKind::kFailure;
  }
  if (d.awaitingDevice) return ScreenKind::kAwaiting;
  if (d.buttons.size() == 1 && d.buttons[0] == TranslateText(screen_text::kUpgradeNow)) return ScreenKind::kOffer;
  if (d.buttons.size() == 1 && d.buttons[0] == TranslateText(screen_text::kExit)) return ScreenKind::kInformation;
  // The transfer's first screen shows no bar until the block count is known; its name says it.
  if ((d.progress || d.name == "transfer") && d.buttons.empty()) return ScreenKind::kTransfer;
  return ScreenKind::kOther;
}

const char* KindName(ScreenKind kind) {
  switch (kind) {
    case ScreenKind::kOffer: return "offer";
    case ScreenKind::kInformation: return "information";
    case ScreenKind::kTransfer: return "transfer";
    case ScreenKind::kAwaiting: return "awaiting the device";
    case ScreenKind::kSuccess: return "success";
    case ScreenKind::kFailure: return "failure";
    case ScreenKind::kOther: return "other";
  }
  return "?";
}

}  // namespace campaign
