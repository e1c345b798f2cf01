/*
 * Turns raw input from the display into posted window messages and keeps the system's pointer,
 * button, capture, activation, hover-tracking and busy state in Core. Each Input entry point takes
 * the core mutex, updates those shared fields and posts to the owner thread's queue through
 * PostLocked, so handlers run later when that thread dispatches. Mouse input goes to the capture
 * window while it exists, otherwise to the deepest visible, enabled window that HitTest finds
 * under the point. Key messages are posted to the active top-level with toFocus set, and the
 * receiving window is chosen by KeyTarget only when the message is taken. Display calls (Raise,
 * TopLevelBusy) are made after the lock is released.
 */
#include <algorithm>
#include <cstdlib>

#include "toolkit/windowing/Display.h"
#include "toolkit/windowing/WindowSystemCore.h"

namespace platform {

using Core = WindowSystem::Core;

namespace {

// The pointer may drift this far (in pixels, either way) while it rests for a hover.
constexpr int kHoverSlack = 2;

// lParam of key messages: repeat count 1, bit 29 with Alt, bits 30 and 31 on release.
LParam KeyLParam(bool down, bool alt) {
  // Built in 32 bits before the cast so bit 31 does not overflow a signed int; e.g. an Alt release
  // gives 1 | 0x20000000 | 0x40000000 | 0x80000000 = 0xE0000001.
  std::uint32_t bits = 1;
  if (alt) bits |= 1u << 29;
  if (!down) bits |= (1u << 30) | (1u << 31);
  return static_cast<LParam>(bits);
}

}  // namespace

// ----------------------------------------------------------------------------------------------
// Core: activation, hit testing, capture, tracking

void Core::Activate(WindowRecord* top) {
  // The order of topLevels is the z-order, first being frontmost, which HitTest, ChooseNewActive
  // and FindWindow rely on; callers raise the display window themselves after unlocking.
  active = top->handle;
  topLevels.erase(std::remove(topLevels.begin(), topLevels.end(), top), topLevels.end());
  topLevels.insert(topLevels.begin(), top);
}

// The focus gets the key only when it lies in this tree and it and all its ancestors are shown and
// enabled; otherwise the top-level itself receives it, e.g. when the focused control's parent was
// hidden.
WindowHandle Core::KeyTarget(WindowRecord* top) const {
  WindowRecord* focused = Find(focus);
  if (focused && Root(focused) == top && IsSeen(focused) && IsEnabledAlong(focused)) {
    return WindowHandle{focused->handle};
  }
  return WindowHandle{top->handle};
}

// Enabled only when the window and every ancestor are enabled.
bool Core::IsEnabledAlong(const WindowRecord* record) {
  for (; record; record = record->parent) {
    if (!record->enabled) return false;
  }
  return true;
}

// Picks the frontmost visible top-level, or leaves no active window (0) when none is visible.
void Core::ChooseNewActive() {
  active = 0;
  for (WindowRecord* top : topLevels) {
    if (top->visible) {
      active = top->handle;
      return;
    }
  }
}

// Top-levels are tried front to back; the first visible one containing the point ends the search,
// and a disabled one yields null so the click does not reach windows behind it.
WindowRecord* Core::HitTest(Point screen) const {
  for (WindowRecord* top : topLevels) {
    if (!top->visible || !top->rect.Contains(screen)) continue;
    if (!top->enabled) return nullptr;
    WindowRecord* node = top;
    Point p{screen.x - top->rect.left, screen.y - top->rect.top};
    for (;;) {
      WindowRecord* found = nullptr;
      // Children are searched from the last, which is on top and painted last; disabled or hidden
      // children are skipped, so the point falls to their parent.
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
        WindowRecord* child = *it;
        if (child->visible && child->enabled && child->rect.Contains(p)) {
          found = child;
          break;
        }
      }
      if (!found) return node;
      // Converts into the found child's client coordinates: top-level at (100,50) and screen
      // (130,70) give (30,20); a child at (10,10,60,40) contains it and the point becomes (20,10).
      p = Point{p.x - found->rect.left, p.y - found->rect.top};
      node = found;
    }
  }
  return nullptr;
}

// The previous holder gets WM_CAPTURECHANGED with the new holder in lParam (0 on release); nothing
// is sent when nobody held it or the same window takes it again.
void Core::SetCaptureLocked(std::uint64_t handle) {
  const std::uint64_t previous = capture;
  capture = handle;
  if (previous == 0 || previous == handle) return;
  if (WindowRecord* loser = Find(previous)) {
    Message changed;
    changed.id = WM_CAPTURECHANGED;
    changed.lParam = static_cast<LParam>(handle);
    PostLocked(loser, std::move(changed));
  }
}

// Tracking of a destroyed window is dropped; once the pointer has left the display nothing is
// under it.
void Core::TrackPointer(Point screen) {
  if (tracking.window == 0) return;
  WindowRecord* tracked = Find(tracking.window);
  if (!tracked) {
    tracking = MouseTracking{};
    return;
  }
  WindowRecord* under = pointerInside ? HitTest(screen) : nullptr;
  if (under != tracked) {
    // Leave clears both requests; with hover only, the request stays and TakeHover checks later
    // whether the pointer is still there.
    if (tracking.flags & TME_LEAVE) {
      Message leave;
      leave.id = WM_MOUSELEAVE;
      PostLocked(tracked, std::move(leave));
      tracking = MouseTracking{};
    }
    return;
  }
  // Moving past the slack restarts the hover from the new spot: anchor (10,10) and pointer (13,10)
  // differ by 3 > 2, so the deadline becomes now + hoverTime, and the owner is woken to recompute
  // its wait.
  if ((tracking.flags & TME_HOVER) &&
      (std::abs(screen.x - tracking.anchor.x) > kHoverSlack || std::abs(screen.y - tracking.anchor.y) > kHoverSlack)) {
    tracking.anchor = screen;
    tracking.hoverDeadline = clock.Now() + tracking.hoverTime;
    if (ThreadQueue* queue = OwnerQueue(tracked)) queue->wake.NotifyAll();
  }
}

namespace {

// Posts a mouse message to `target` with the pointer in its client coordinates.
void PostMouse(Core& core, WindowRecord* target, MessageId id, Point screen) {
  const WindowRecord* root = Core::Root(target);
  const Point origin = Core::OriginInRoot(target);
  Message message;
  message.id = id;
  message.wParam = (core.leftDown ? MK_LBUTTON : 0) | (core.rightDown ? MK_RBUTTON : 0);
  // Screen point minus the root's screen position minus the target's origin in the root gives
  // target client coordinates.
  message.lParam = PointToLParam(Point{screen.x - root->rect.left - origin.x, screen.y - root->rect.top - origin.y});
  core.PostLocked(target, std::move(message));
}

// A capture whose window is gone falls back to hit testing.
WindowRecord* MouseTarget(Core& core, Point screen) {
  if (core.capture != 0) {
    if (WindowRecord* captured = core.Find(core.capture)) return captured;
  }
  return core.HitTest(screen);
}

void MoveLocked(Core& core, Point screen) {
  // The position is stored before TrackPointer, whose hover checks use it.
  core.pointerInside = true;
  core.pointer = screen;
  if (WindowRecord* target = MouseTarget(core, screen)) PostMouse(core, target, WM_MOUSEMOVE, screen);
  core.TrackPointer(screen);
}

}  // namespace

// ----------------------------------------------------------------------------------------------
// Input from the display

void WindowSystem::InputMouseMove(Point screen) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  MoveLocked(*core_, screen);
}

void WindowSystem::InputMouseButton(MouseButton button, bool down, Point screen) {
  std::uint64_t raise = 0;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    Core& core = *core_;
    // A click at a new position first produces a move, so targets and tracking see the pointer
    // where the click happened.
    if (!core.pointerInside || !(core.pointer == screen)) MoveLocked(core, screen);
    (button == MouseButton::Left ? core.leftDown : core.rightDown) = down;
    WindowRecord* target = MouseTarget(core, screen);
    if (!target) return;
    const MessageId id =
        button == MouseButton::Left ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (down ? WM_RBUTTONDOWN : WM_RBUTTONUP);
    // The button flag is updated first, so wParam includes the pressed button on down and omits it
    // on up.
    PostMouse(core, target, id, screen);
    WindowRecord* top = Core::Root(target);
    // Only presses activate, and only when the clicked tree is not already active.
    if (down && core.active != top->handle) {
      core.Activate(top);
      raise = top->handle;
    }
  }
  if (raise != 0) core_->display.Raise(WindowHandle{raise});
}

void WindowSystem::InputMouseLeave() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->pointerInside = false;
  core_->TrackPointer(core_->pointer);
}

void WindowSystem::InputKey(std::uint32_t virtualKey, bool down, KeyModifiers modifiers) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  WindowRecord* active = core_->Find(core_->active);
  // Keys are dropped when no window is active or the active top-level is disabled.
  if (!active || !active->enabled) return;
  Message message;
  // With Alt the SYS variants are used, which DefaultProcessing turns into a close on F4.
  message.id = modifiers.alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  message.wParam = virtualKey;
  message.lParam = KeyLParam(down, modifiers.alt);
  message.keyState = modifiers.shift ? MK_SHIFT : 0;
  message.toFocus = true;
  core_->PostLocked(active, std::move(message));
}

// The close request goes through WM_SYSCOMMAND SC_CLOSE, so default processing sends WM_CLOSE and
// then destroys, and a handler can stop it at either step.
void WindowSystem::InputCloseRequest(WindowHandle topLevel) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  WindowRecord* target = core_->Find(topLevel);
  if (!target) return;
  Message message;
  message.id = WM_SYSCOMMAND;
  message.wParam = SC_CLOSE;
  core_->PostLocked(target, std::move(message));
}

// ----------------------------------------------------------------------------------------------
// The display's end and the busy pointer

void WindowSystem::InputDisplayEnded() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  // Only the first end notice posts WM_ENDSESSION (wParam 1) to every top-level.
  if (core_->displayEnded) return;
  core_->displayEnded = true;
  for (WindowRecord* top : core_->topLevels) core_->PostEndSession(top);
}

bool WindowSystem::DisplayEnded() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->displayEnded;
}

void Core::PostEndSession(WindowRecord* top) {
  Message end;
  end.id = WM_ENDSESSION;
  end.wParam = 1;
  PostLocked(top, std::move(end));
}

void WindowSystem::SetBusy(WindowHandle window, bool busy) {
  std::uint64_t root = 0;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    WindowRecord* record = core_->Find(window);
    if (!record) return;
    WindowRecord* top = Core::Root(record);
    const bool wasBusy = top->busy > 0;
    // busy is a count per top-level, clamped at 0; the display is told only when it crosses zero:
    // true, true gives 2, false gives 1 with no notice, false again gives 0 and TopLevelBusy(root,
    // false).
    top->busy = std::max(top->busy + (busy ? 1 : -1), 0);
    if (wasBusy == (top->busy > 0)) return;
    root = top->handle;
  }
  core_->display.TopLevelBusy(WindowHandle{root}, busy);
}

}  // namespace platform
