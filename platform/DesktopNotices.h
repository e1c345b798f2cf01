#pragma once

#include <string>
#include <vector>

namespace platform {

// One notice for the desktop's notification area: who sends it, what it says and the buttons
// it offers. An action's key comes back when the user picks it; "default" is the notice's body.
struct DesktopNotice {
  struct Action {
    std::string key;
    std::string label;
  };
  std::string appName;
  std::string icon;          // an icon name of the theme, or empty
  std::string desktopEntry;  // the desktop entry's id, without ".desktop"
  std::string summary;
  std::string body;
  std::vector<Action> actions;
};

// How the notice went away.
struct NoticeAnswer {
  enum class End {
    kActionPicked,  // `action` holds the picked action's key
    kDismissed,     // closed by the user, expired or withdrawn by the notification server
    kNoAnswer,      // still shown when the wait ended
    kFailed,        // never shown: `error` says why
  };
  End end = End::kFailed;
  std::string action;
  std::string error;
};

// The desktop's notification server.
class DesktopNotices {
 public:
  virtual ~DesktopNotices() = default;
  // Shows `notice` and waits, at most `waitMs` milliseconds, for the user to pick one of its
  // actions or to dismiss it.
  virtual NoticeAnswer Show(const DesktopNotice& notice, long long waitMs) = 0;
};

}  // namespace platform
