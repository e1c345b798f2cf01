#include "app/frontend/ScreenChoices.h"

namespace {

bool Usable(const CHoverButtonV2& button) {
  return button.Exists() && button.IsVisible() && button.IsEnabled() && !button.WindowRect().IsEmpty();
}

platform::Point CentreOf(const platform::Window& window) {
  const platform::Rect r = window.ScreenRect();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

}  // namespace

ScreenChoices ChoicesOf(CBitmapMessageBox& box, std::uint64_t window, const ScreenDescription& screen,
                        std::string question) {
  ScreenChoices choices;
  choices.window = window;
  choices.question = std::move(question);
  for (int i = 0; i < box.ButtonCount(); ++i) {
    const ButtonItem& item = *box.ButtonAt(i);
    const CHoverButtonV2& button = item.button;
    if (!Usable(button)) continue;
    if (item.role == ButtonRole::kExit) choices.exitButton = choices.buttons.size();
    choices.buttons.push_back({button.Caption(), CentreOf(button)});
  }
  // The close glyph of the wait for the restarted device is not a choice of the screen: a typed
  // "close" ends that wait through StopWaitingOnClose, and --yes must never end it.
  if (!screen.awaitingDevice && Usable(box.CloseButton())) choices.close = CentreOf(box.CloseButton());
  choices.awaitingDevice = screen.awaitingDevice;
  return choices;
}
