#pragma once

#include "tests/campaign/ScreenLog.h"

namespace campaign {

// What a screen of the run is, by its texts and buttons.
enum class ScreenKind {
  kOffer,        // UPGRADE NOW
  kInformation,  // not found or up to date: EXIT
  kTransfer,     // the progress bar, no buttons
  kAwaiting,     // the transfer is over, the restarted device is awaited
  kSuccess,
  kFailure,
  kOther,  // the waiting dialog, and the moments between
};

ScreenKind KindOf(const Screen& screen);

const char* KindName(ScreenKind kind);

}  // namespace campaign
