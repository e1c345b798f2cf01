#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/graphics/Geometry.h"
#include "toolkit/windowing/Window.h"
#include "ui/dialogs/CBitmapMessageBox.h"

// The buttons a screen offers, with the screen points a click presses them at. Taken on the thread
// that owns the dialog; afterwards a plain value any thread may read.
struct ScreenChoices {
  struct Button {
    std::u16string caption;
    platform::Point centre;
  };

  std::uint64_t window = 0;               // the dialog's window: two dialogs may be up at once
  std::string question;                   // the screen's texts: a new question when they change
  std::vector<Button> buttons;            // the items that are seen and enabled, in item order
  std::optional<platform::Point> close;   // the close button, while it is seen and enabled
  std::optional<std::size_t> exitButton;  // which of `buttons` is "EXIT", by its role
  bool awaitingDevice = false;            // the dialog waits for the restarted device

  bool Empty() const { return buttons.empty() && !close; }
};

// The choices `box` offers now, on the screen it described as `screen`; `question` tells its
// screens apart. Call on the box's thread.
ScreenChoices ChoicesOf(CBitmapMessageBox& box, std::uint64_t window, const ScreenDescription& screen,
                        std::string question);
