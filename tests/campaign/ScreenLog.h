#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Clock.h"
#include "tests/campaign/Timeline.h"
#include "toolkit/headless/HeadlessDisplay.h"
#include "toolkit/windowing/ForwardingDisplay.h"
#include "ui/dialogs/CBitmapMessageBox.h"

namespace campaign {

// One screen as the user saw it: the first paint that looked like this.
struct Screen {
  std::uint64_t when = 0;  // on the run's timeline
  platform::Millis at = 0;
  platform::WindowHandle window;
  bool upgradeDialog = false;  // the upgrade dialog, not the waiting dialog
  ScreenDescription screen;
  std::optional<platform::Point> action;  // the first button, in the window's client points
  std::optional<platform::Point> close;   // the close button
};

// The screen the program's windows are shown on, in memory, that keeps every new screen for the
// campaign's user and its rules. The user clicks and closes windows through Input().
class ScreenLog final : public platform::ForwardingDisplay {
 public:
  ScreenLog(platform::Clock& clock, Timeline& timeline);

  platform::HeadlessDisplay& Input() { return inner_; }

  std::vector<Screen> Screens() const;
  // Waits on the clock until more than `seen` screens were kept, or until `deadline`; returns
  // the number kept then.
  std::size_t WaitForMore(std::size_t seen, std::optional<platform::Millis> deadline);
  // Wakes WaitForMore without a new screen (the run ended).
  void Poke();

  // What the program's windowing asks of it (for input, the system it is attached to).
  platform::WindowSystem* System() const;

  void Attach(platform::WindowSystem* system) override;
  // Keeps the screen and leaves the picture: the campaign clicks where the dialogs say, not by
  // what the headless display would hold.
  void Present(platform::WindowHandle window, const platform::Surface& image, const platform::Rect& screenRect,
               const platform::Rect& changed) override;

 private:
  platform::Clock& clock_;
  Timeline& timeline_;
  platform::HeadlessDisplay inner_;
  mutable std::mutex mutex_;
  platform::Condition changed_;
  platform::WindowSystem* system_ = nullptr;
  std::vector<Screen> screens_;
  std::uint64_t pokes_ = 0;
};

// Whether two descriptions show the same screen; the progress bar's position does not count.
bool SameScreen(const ScreenDescription& a, const ScreenDescription& b);

}  // namespace campaign
