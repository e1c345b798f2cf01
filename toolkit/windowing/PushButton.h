#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "toolkit/windowing/Window.h"

namespace platform {

// The standard push button. A left press captures the mouse and shows the button pushed while
// the pointer stays on it; the release ends the capture and, when it happens on the button, sends
// WM_COMMAND (MakeWParam(id, BN_CLICKED), the button's handle value) to the parent. With the
// focus, the space bar does the same: pushed while held, clicked on release (a focus lost before
// the release clicks nothing). BM_CLICK clicks it at once. BM_SETSTATE pushes or releases it,
// BM_GETSTATE reports BST_PUSHED, BM_SETSTYLE replaces its style (the button type is the low four
// bits).
//
// Drawing: a BS_OWNERDRAW button calls DrawItem from its paint; any other type draws a plain
// button (grey face, bevelled edge, centred title, and a frame inside the edge while it shows the focus).
//
// Subclasses that change the behaviour call PushButton::HandleMessage for the standard part
// ("default processing" of a button).
class PushButton : public Window {
 public:
  PushButton() = default;
  ~PushButton() override;

  // Creates the button as a child of `parent`; `style` should include WS_CHILD.
  bool Create(Window& parent, std::u16string_view title, std::uint32_t style, const Rect& rect, int id);

  bool IsPushed() const { return pushed_.load(std::memory_order_relaxed); }

 protected:
  LResult HandleMessage(MessageId message, WParam wParam, LParam lParam) override;

  // Draws an owner-drawn button into `canvas` (client coordinates, clipped to the button).
  // `itemState`: ODS_SELECTED while pushed, ODS_DISABLED while disabled, ODS_FOCUS with the
  // focus, and with it ODS_NOFOCUSRECT until the keyboard cues are shown (the focus is then not
  // to be drawn).
  virtual void DrawItem(Canvas& canvas, std::uint32_t itemState);

 private:
  void SetPushed(bool pushed);
  void Clicked();  // WM_COMMAND BN_CLICKED to the parent
  std::uint32_t ItemState() const;
  void DrawStandard(Canvas& canvas, std::uint32_t itemState);

  std::atomic<bool> pushed_{false};
  bool pressed_ = false;    // a press began on the button and the capture is held; owner thread only
  bool spaceHeld_ = false;  // the space bar went down with the focus here; owner thread only
};

}  // namespace platform
