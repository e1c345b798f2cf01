#include "app/frontend/ScreenWatcher.h"

#include <cstdio>

#include "app/frontend/ScreenReport.h"
#include "ui/dialogs/CWaitingDlg.h"

ScreenWatcher::ScreenWatcher(Settings settings) : settings_(std::move(settings)) {
  if (!settings_.screenshotsDir.empty()) screenshots_ = std::make_unique<ScreenshotWriter>(settings_.screenshotsDir);
}

void ScreenWatcher::Painted(platform::WindowHandle window, const platform::Surface& image) {
  platform::WindowSystem* windows = windows_.load();
  if (windows == nullptr) return;
  auto* box = dynamic_cast<CBitmapMessageBox*>(windows->Lookup(window));
  if (box == nullptr) return;
  const std::string dialog = dynamic_cast<CWaitingDlg*>(box) != nullptr ? "waiting" : "upgrade";
  // The texts this image shows: the worker may have set new ones since it was painted.
  const ScreenDescription screen = box->DescribePaintedScreen();

  if (settings_.report != nullptr) settings_.report->Painted(box, dialog, screen);
  if (AnswerQueue* answers = answers_.load()) {
    answers->Offered(ChoicesOf(*box, window.value, screen, ScreenReport::FormatTexts(dialog, screen)));
  }
  if (screenshots_) SaveScreenshot(window.value, dialog, screen, image);
  if (settings_.pressActions) PressOfferedAction(window.value, *box, screen);
  if (StopRequests* stop = stop_.load()) {
    const bool offersExit = !screen.buttonRoles.empty() && screen.buttonRoles.front() == ButtonRole::kExit;
    stop->Painted(window.value, screen.awaitingDevice, offersExit ? ActionPoint(*box) : std::nullopt);
  }
}

void ScreenWatcher::SaveScreenshot(std::uint64_t window, const std::string& dialog, const ScreenDescription& screen,
                                   const platform::Surface& image) {
  // One picture per screen: progress alone does not make a new one, or a transfer would leave
  // hundreds of nearly equal files.
  const std::string line = ScreenReport::FormatTexts(dialog, screen);
  char name[64];
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lastSaved_[window] == line) return;
    lastSaved_[window] = line;
    std::snprintf(name, sizeof name, "%03d-%s.png", ++screenshotCount_, dialog.c_str());
  }
  screenshots_->Queue(name, image);
}

void ScreenWatcher::PressOfferedAction(std::uint64_t window, CBitmapMessageBox& box, const ScreenDescription& screen) {
  if (screen.buttonRoles.empty()) return;
  const ButtonRole role = screen.buttonRoles.front();
  if (role != ButtonRole::kUpgrade && role != ButtonRole::kExit) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pressed_[window] == role) return;
    pressed_[window] = role;
  }
  if (const std::optional<platform::Point> at = ActionPoint(box)) Click(*at);
}

std::optional<platform::Point> ScreenWatcher::ActionPoint(CBitmapMessageBox& box) {
  ButtonItem* item = box.ButtonAt(0);
  if (item == nullptr) return std::nullopt;
  const platform::Rect r = item->button.ScreenRect();
  return platform::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void ScreenWatcher::RequestClose(std::uint64_t window) {
  if (platform::WindowSystem* windows = windows_.load()) windows->InputCloseRequest(platform::WindowHandle{window});
}

void ScreenWatcher::Click(platform::Point screen) {
  platform::WindowSystem* windows = windows_.load();
  if (windows == nullptr) return;
  windows->InputMouseMove(screen);
  windows->InputMouseButton(platform::MouseButton::Left, true, screen);
  windows->InputMouseButton(platform::MouseButton::Left, false, screen);
}
