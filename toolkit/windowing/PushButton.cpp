/*
 * Gives the push button its behaviour and look: HandleMessage turns mouse, space-bar, focus and
 * BM_* messages into changes of the pushed state and into clicks. pressed_ follows a mouse press
 * held under capture and spaceHeld_ follows a held space bar, and both feed SetPushed. SetPushed
 * repaints only when the state changes. Every click goes through Clicked, which sends WM_COMMAND
 * to the parent, and the paint hands ItemState's ODS_* flags to DrawItem or DrawStandard.
 */
#include "toolkit/windowing/PushButton.h"

#include "toolkit/graphics/Font.h"
#include "toolkit/graphics/Graphics.h"
#include "toolkit/graphics/TextDrawing.h"
#include "toolkit/windowing/WindowSystem.h"

namespace platform {

namespace {

constexpr ColorRef kFaceColor = Rgb(225, 225, 225);
constexpr ColorRef kPushedFaceColor = Rgb(204, 228, 247);
constexpr ColorRef kEdgeColor = Rgb(173, 173, 173);
constexpr ColorRef kTextColor = Rgb(0, 0, 0);
constexpr ColorRef kDisabledTextColor = Rgb(131, 131, 131);
constexpr ColorRef kFocusColor = Rgb(0, 0, 0);
constexpr int kFocusInset = 3;

}  // namespace

PushButton::~PushButton() { Destroy(); }

bool PushButton::Create(Window& parent, std::u16string_view title, std::uint32_t style, const Rect& rect, int id) {
  return CreateChild(parent, u"Button", title, style, rect, id);
}

void PushButton::SetPushed(bool pushed) {
  // exchange returns the old value, so the repeated true that WM_MOUSEMOVE sends on every move
  // inside the button causes no repaint.
  if (pushed_.exchange(pushed) != pushed) Invalidate(true);
}

LResult PushButton::HandleMessage(MessageId message, WParam wParam, LParam lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      pressed_ = true;
      SetCapture();
      SetPushed(true);
      return 0;
    case WM_MOUSEMOVE:
      // The pushed look follows the pointer in and out of the button during a press, but nothing
      // is clicked until the release.
      if (pressed_ && HasCapture()) SetPushed(ClientRect().Contains(PointFromLParam(lParam)));
      return 0;
    case WM_LBUTTONUP: {
      // A release with no press that began here, such as a pointer that came in already down, does
      // nothing.
      if (!pressed_) return 0;
      // pressed_ is cleared before the capture is released, so a WM_CAPTURECHANGED that follows
      // finds no press to cancel.
      pressed_ = false;
      const bool inside = ClientRect().Contains(PointFromLParam(lParam));
      if (HasCapture()) System()->ReleaseCapture();
      SetPushed(false);
      if (inside) Clicked();
      return 0;
    }
    case WM_KEYDOWN:
      // The space bar is ignored during a mouse press, and key repeat's further WM_KEYDOWNs change
      // nothing while spaceHeld_ is set.
      if (wParam == VK_SPACE && !pressed_ && !spaceHeld_) {
        spaceHeld_ = true;
        SetPushed(true);
      }
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE && spaceHeld_) {
        spaceHeld_ = false;
        SetPushed(false);
        // As BM_CLICK, so that a button that adds to a click does it for the key too.
        Send(BM_CLICK);
      }
      return 0;
    case WM_SETFOCUS: Invalidate(true); return 0;
    case WM_KILLFOCUS:
      // Losing the focus with the space bar held releases the button without a click, since the
      // later WM_KEYUP finds spaceHeld_ false.
      if (spaceHeld_) {
        spaceHeld_ = false;
        SetPushed(false);
      }
      Invalidate(true);
      return 0;
    case BM_CLICK: Clicked(); return 0;
    case WM_CAPTURECHANGED:
      // A capture taken away in the middle of a press releases the button and clicks nothing.
      if (pressed_) {
        pressed_ = false;
        SetPushed(false);
      }
      return 0;
    case BM_SETSTATE: SetPushed(wParam != 0); return 0;
    case BM_GETSTATE: return IsPushed() ? BST_PUSHED : 0;
    case BM_SETSTYLE:
      // Keeps the high 16 bits (the WS_* bits) and replaces the low 16; e.g. style 0x50010000 with
      // wParam BS_DEFPUSHBUTTON gives 0x50010001.
      SetStyle((Style() & ~0xFFFFu) | (static_cast<std::uint32_t>(wParam) & 0xFFFFu));
      if (lParam != 0) Invalidate(true);
      return 0;
    case WM_ERASEBKGND: return 1;  // the paint covers the whole button
    case WM_PAINT: {
      Canvas& canvas = CanvasOf(wParam);
      if ((Style() & BS_TYPEMASK) == BS_OWNERDRAW) {
        DrawItem(canvas, ItemState());
      } else {
        DrawStandard(canvas, ItemState());
      }
      return 0;
    }
    default: return DefaultProcessing(message, wParam, lParam);
  }
}

void PushButton::Clicked() {
  if (WindowSystem* system = System()) {
    // The low word is the id and the high word BN_CLICKED; e.g. id 7 gives wParam 0x00000007.
    // lParam carries the button's handle value.
    system->SendMessage(Parent(), WM_COMMAND, MakeWParam(static_cast<std::uint32_t>(Id()), BN_CLICKED),
                        static_cast<LParam>(Handle().value));
  }
}

std::uint32_t PushButton::ItemState() const {
  std::uint32_t state = 0;
  if (IsPushed()) state |= ODS_SELECTED;
  if (!IsEnabled()) state |= ODS_DISABLED;
  if (HasFocus()) {
    state |= ODS_FOCUS;
    // With the focus, the frame stays hidden until the keyboard cues of the button's top-level
    // window are shown.
    if (!KeyboardCuesShown()) state |= ODS_NOFOCUSRECT;
  }
  return state;
}

void PushButton::DrawItem(Canvas&, std::uint32_t) {}

void PushButton::DrawStandard(Canvas& canvas, std::uint32_t itemState) {
  const Rect client = ClientRect();
  if (client.IsEmpty()) return;
  const bool pushed = IsPushed();
  // The edge colour fills the whole client area, and the face painted over client.Inset(1) leaves
  // only a rim of it.
  FillRect(canvas, client, kEdgeColor);
  FillRect(canvas, client.Inset(1), pushed ? kPushedFaceColor : kFaceColor);
  if (const std::u16string title = Title(); !title.empty()) {
    // While pushed, the title shifts one pixel right and down, so it looks pressed in.
    DrawText(canvas, title, pushed ? client.Offset(1, 1) : client, DT_CENTER | DT_VCENTER | DT_SINGLELINE, Font{},
             IsEnabled() ? kTextColor : kDisabledTextColor);
  }
  // The frame is drawn only when ODS_FOCUS is set without ODS_NOFOCUSRECT.
  if ((itemState & (ODS_FOCUS | ODS_NOFOCUSRECT)) == ODS_FOCUS) {
    FrameRect(canvas, client.Inset(kFocusInset), kFocusColor);
  }
}

}  // namespace platform
