#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "app/frontend/AnswerQueue.h"
#include "app/frontend/ScreenSink.h"
#include "app/frontend/ScreenshotWriter.h"
#include "app/frontend/StopRequests.h"
#include "toolkit/graphics/Surface.h"
#include "toolkit/windowing/WindowSystem.h"

// Watches every painted screen of the skinned dialogs for the program's options:
//  --headless     hands each screen to a ScreenSink (JSON lines, or text for a person);
//  --screenshots  saves each new screen as a PNG file in a folder (on a thread of its own);
//  answers        tells an AnswerQueue which buttons the screen offers, for answers on standard input;
//  --yes          presses the offered action ("UPGRADE NOW"), and "EXIT" on an information or
//                 result screen, with a mouse click on the button as a user would; the buttons are
//                 told by their roles, whatever their captions say.
// Called on the thread that painted the window, which owns it, so the dialog may be read there.
class ScreenWatcher {
 public:
  struct Settings {
    ScreenSink* report = nullptr;  // null: the screens are not reported as text
    std::string screenshotsDir;    // empty: no screenshots; else a folder ScreenshotWriter::CheckFolder allows
    bool pressActions = false;
  };

  explicit ScreenWatcher(Settings settings);

  // The window system whose dialogs are watched; set it before any window is shown.
  void Watch(platform::WindowSystem* windows) { windows_.store(windows); }

  // Where the screens' choices go; set it before any window is shown, null for none.
  void Answer(AnswerQueue* answers) { answers_.store(answers); }

  // What ends the run when it is asked to stop; set it before any window is shown, null for none.
  void StopOn(StopRequests* stop) { stop_.store(stop); }

  // A click at a screen point, as a user's mouse gives it (any thread); nothing when no window
  // system is watched.
  void Click(platform::Point screen);

  // The desktop's close for a dialog's window (any thread); nothing when no window system is
  // watched.
  void RequestClose(std::uint64_t window);

  void Painted(platform::WindowHandle window, const platform::Surface& image);

 private:
  void SaveScreenshot(std::uint64_t window, const std::string& dialog, const ScreenDescription& screen,
                      const platform::Surface& image);
  void PressOfferedAction(std::uint64_t window, CBitmapMessageBox& box, const ScreenDescription& screen);
  // The middle of the screen's action button, on the screen.
  static std::optional<platform::Point> ActionPoint(CBitmapMessageBox& box);

  std::atomic<platform::WindowSystem*> windows_{nullptr};
  std::atomic<AnswerQueue*> answers_{nullptr};
  std::atomic<StopRequests*> stop_{nullptr};
  Settings settings_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::string> lastSaved_;  // window -> screen saved last
  std::map<std::uint64_t, ButtonRole> pressed_;     // window -> role of the button pressed last
  int screenshotCount_ = 0;
  std::unique_ptr<ScreenshotWriter> screenshots_;  // null without --screenshots
};
