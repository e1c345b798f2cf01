#pragma once

#include <string>
#include <string_view>

#include "toolkit/windowing/AccessibleTree.h"
#include "ui/dialogs/CBitmapMessageBox.h"

// A skinned dialog as a screen reader reads it: its heading names the window; the heading,
// status, message and body that were painted are labels; each button that can be pressed (the
// close button first, then the items, the order Tab takes) is a push button that holds the
// focus when `focus` is its window; the upgrade dialog's progress bar, while it is seen, has its
// position and range. Dialog thread (or the thread that painted it), after a paint.
//
// A label whose text is the same as in `previous` (the window's last description, or null)
// keeps its rectangle there: measuring the texts again for every progress step would cost the
// painting thread, which may be the transfer's, for nothing.
platform::AccessibleWindow DescribeAccessibleWindow(CBitmapMessageBox& box, platform::WindowHandle focus,
                                                    const platform::AccessibleWindow* previous = nullptr);

// A text as it is read: line ends as "\n", without the blank lines and spaces that only place it
// in its rectangle.
std::string AccessibleText(std::u16string_view text);
