#pragma once

#include "platform/DesktopNotices.h"

namespace platform {

// Notices shown by the notification server of the user's session bus
// (org.freedesktop.Notifications), reached with sd-bus.
class SessionBusNotices final : public DesktopNotices {
 public:
  NoticeAnswer Show(const DesktopNotice& notice, long long waitMs) override;
};

}  // namespace platform
