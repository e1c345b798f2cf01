/*
 * Keeps an in-memory record of each top-level window, keyed by handle value: its rectangle, title,
 * visibility, last image, present count and busy flag, plus a topmost-first order, all guarded by
 * one mutex. The window system reports changes through the Display overrides. Each change bumps a
 * counter and notifies a condition, so WaitUntil can re-check. Input methods fetch the attached
 * system under the lock but call into it with the lock released. The readers copy data out under
 * the lock, and Screenshot composes the visible images bottom to top for PNG saving.
 */
#include "toolkit/headless/HeadlessDisplay.h"

#include <algorithm>

#include "toolkit/graphics/PngWriter.h"
#include "toolkit/windowing/WindowSystem.h"

namespace platform {

// The condition is built on the same clock, so waits follow its time.
HeadlessDisplay::HeadlessDisplay(Clock& clock, Rect screen) : clock_(clock), screen_(screen), changed_(clock) {}

HeadlessDisplay::~HeadlessDisplay() = default;

void HeadlessDisplay::Changed() {
  // The counter lets WaitUntil notice a change that happens between its check and its wait.
  ++changes_;
  changed_.NotifyAll();
}

WindowSystem* HeadlessDisplay::AttachedSystem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return system_;
}

// ----------------------------------------------------------------------------------------------
// Display

void HeadlessDisplay::Attach(WindowSystem* system) {
  std::lock_guard<std::mutex> lock(mutex_);
  system_ = system;
  // Detaching forgets every window and the stacking order.
  if (!system) {
    windows_.clear();
    zOrder_.clear();
  }
  Changed();
}

void HeadlessDisplay::TopLevelShown(WindowHandle window, const Rect& screenRect, std::u16string_view title) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates the entry for a new window; showing a window again also moves it to the
  // top.
  Shown& shown = windows_[window.value];
  shown.rect = screenRect;
  shown.title = title;
  shown.visible = true;
  // Removing before inserting keeps each handle at most once in zOrder_.
  zOrder_.erase(std::remove(zOrder_.begin(), zOrder_.end(), window.value), zOrder_.end());
  zOrder_.insert(zOrder_.begin(), window.value);
  Changed();
}

void HeadlessDisplay::TopLevelHidden(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(window.value);
  // Unknown handles are ignored, as in the other update methods.
  if (it == windows_.end()) return;
  it->second.visible = false;
  Changed();
}

void HeadlessDisplay::TopLevelMoved(WindowHandle window, const Rect& screenRect) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(window.value);
  if (it == windows_.end()) return;
  it->second.rect = screenRect;
  Changed();
}

void HeadlessDisplay::TopLevelDestroyed(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  windows_.erase(window.value);
  zOrder_.erase(std::remove(zOrder_.begin(), zOrder_.end(), window.value), zOrder_.end());
  Changed();
}

void HeadlessDisplay::Present(WindowHandle window, const Surface& image, const Rect& screenRect, const Rect& changed) {
  // The observer is copied under the lock and called after the lock is released, so it may call
  // back into this display. The shared_ptr keeps it alive if SetPaintObserver replaces it
  // meanwhile.
  std::shared_ptr<const PaintObserver> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // This may create an entry absent from zOrder_; it stays invisible and outside ShownWindows
    // and Screenshot until TopLevelShown.
    Shown& shown = windows_[window.value];
    // Copies only the changed part unless the size changed.
    KeepImage(shown.image, image, changed);
    shown.lastChange = changed;
    shown.rect = screenRect;
    ++shown.presents;
    observer = observer_;
    Changed();
  }
  if (observer && *observer) (*observer)(window, image);
}

void HeadlessDisplay::Raise(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!windows_.count(window.value)) return;
  zOrder_.erase(std::remove(zOrder_.begin(), zOrder_.end(), window.value), zOrder_.end());
  zOrder_.insert(zOrder_.begin(), window.value);
  Changed();
}

void HeadlessDisplay::TopLevelBusy(WindowHandle window, bool busy) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(window.value);
  if (it == windows_.end()) return;
  it->second.busy = busy;
  Changed();
}

void HeadlessDisplay::SetPaintObserver(PaintObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty function stores null, so Present skips the call.
  observer_ = observer ? std::make_shared<const PaintObserver>(std::move(observer)) : nullptr;
}

// ----------------------------------------------------------------------------------------------
// Input

void HeadlessDisplay::MoveMouse(Point screen) {
  // AttachedSystem holds the lock only briefly; the system is called without it, so it can report
  // back through the Display methods, which take the same mutex.
  if (WindowSystem* system = AttachedSystem()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pointer_ = screen;
    }
    system->InputMouseMove(screen);
  }
}

void HeadlessDisplay::MoveMouse(WindowHandle window, Point client) {
  WindowSystem* system = AttachedSystem();
  if (!system) return;
  // The window's position comes from the system, and an unknown window produces no move.
  if (auto rect = system->ScreenRectOf(window)) MoveMouse(Point{rect->left + client.x, rect->top + client.y});
}

void HeadlessDisplay::PressMouse(Point screen, MouseButton button) {
  if (WindowSystem* system = AttachedSystem()) system->InputMouseButton(button, true, screen);
}

void HeadlessDisplay::ReleaseMouse(Point screen, MouseButton button) {
  if (WindowSystem* system = AttachedSystem()) system->InputMouseButton(button, false, screen);
}

void HeadlessDisplay::Click(Point screen) {
  MoveMouse(screen);
  // Both use the left button by default.
  PressMouse(screen);
  ReleaseMouse(screen);
}

void HeadlessDisplay::Click(WindowHandle window, Point client) {
  WindowSystem* system = AttachedSystem();
  if (!system) return;
  if (auto rect = system->ScreenRectOf(window)) Click(Point{rect->left + client.x, rect->top + client.y});
}

void HeadlessDisplay::LeaveScreen() {
  if (WindowSystem* system = AttachedSystem()) system->InputMouseLeave();
}

void HeadlessDisplay::KeyDown(std::uint32_t virtualKey, KeyModifiers modifiers) {
  if (WindowSystem* system = AttachedSystem()) system->InputKey(virtualKey, true, modifiers);
}

void HeadlessDisplay::KeyUp(std::uint32_t virtualKey, KeyModifiers modifiers) {
  if (WindowSystem* system = AttachedSystem()) system->InputKey(virtualKey, false, modifiers);
}

void HeadlessDisplay::PressKey(std::uint32_t virtualKey, KeyModifiers modifiers) {
  KeyDown(virtualKey, modifiers);
  KeyUp(virtualKey, modifiers);
}

void HeadlessDisplay::RequestClose(WindowHandle window) {
  if (WindowSystem* system = AttachedSystem()) system->InputCloseRequest(window);
}

void HeadlessDisplay::EndDisplay() {
  if (WindowSystem* system = AttachedSystem()) system->InputDisplayEnded();
}

// ----------------------------------------------------------------------------------------------
// What is on the screen

std::vector<WindowHandle> HeadlessDisplay::ShownWindows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<WindowHandle> shown;
  // Walks zOrder_ topmost first and skips hidden windows.
  for (std::uint64_t handle : zOrder_) {
    auto it = windows_.find(handle);
    if (it != windows_.end() && it->second.visible) shown.push_back(WindowHandle{handle});
  }
  return shown;
}

bool HeadlessDisplay::IsShown(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(window.value);
  return it != windows_.end() && it->second.visible;
}

std::optional<Rect> HeadlessDisplay::ScreenRectOf(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(window.value);
  if (it == windows_.end()) return std::nullopt;
  return it->second.rect;
}

std::u16string HeadlessDisplay::TitleOf(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(window.value);
  return it == windows_.end() ? std::u16string{} : it->second.title;
}

Surface HeadlessDisplay::ImageOf(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(window.value);
  return it == windows_.end() ? Surface{} : it->second.image;
}

int HeadlessDisplay::PresentCount(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(window.value);
  return it == windows_.end() ? 0 : it->second.presents;
}

bool HeadlessDisplay::IsBusy(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(window.value);
  return it != windows_.end() && it->second.busy;
}

Rect HeadlessDisplay::LastPresentedChange(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = windows_.find(window.value);
  return it == windows_.end() ? Rect{} : it->second.lastChange;
}

Surface HeadlessDisplay::Screenshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const int scale = scale_;
  // The screen is sized in surface pixels: 1280 by 800 at scale 2 gives 2560 by 1600.
  Surface screen(screen_.Width() * scale, screen_.Height() * scale, 0);
  // Walks bottom to top so that higher windows overwrite lower ones.
  for (auto it = zOrder_.rbegin(); it != zOrder_.rend(); ++it) {
    const Shown& shown = windows_.at(*it);
    if (!shown.visible || shown.image.IsEmpty()) continue;
    for (int y = 0; y < shown.image.Height(); ++y) {
      // Images are already at surface density, so only the window offset is scaled: a top of 100
      // at scale 2 puts image row y at 200 + y.
      const int sy = (shown.rect.top - screen_.top) * scale + y;
      if (sy < 0 || sy >= screen.Height()) continue;
      for (int x = 0; x < shown.image.Width(); ++x) {
        const int sx = (shown.rect.left - screen_.left) * scale + x;
        if (sx >= 0 && sx < screen.Width()) screen.SetPixel(sx, sy, shown.image.Pixel(x, y));
      }
    }
  }
  return screen;
}

bool HeadlessDisplay::SavePng(WindowHandle window, const std::string& path, std::string* error) const {
  // A window never presented has an empty image, so WritePng reports failure.
  return WritePng(ImageOf(window), path, error);
}

bool HeadlessDisplay::SaveScreenshotPng(const std::string& path, std::string* error) const {
  return WritePng(Screenshot(), path, error);
}

bool HeadlessDisplay::WaitUntil(const std::function<bool()>& condition, Millis timeout, Millis pollInterval) {
  const Millis deadline = clock_.Now() + timeout;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The counter is read before the condition runs, so a change during condition() ends the
      // next wait at once.
      seen = changes_;
    }
    if (condition()) return true;
    const Millis now = clock_.Now();
    if (now >= deadline) return false;
    // Wakes at least every millisecond and never past the deadline: at now 0, a deadline of 25 and
    // a poll of 10, it wakes at 10.
    const Millis wakeAt = std::min(deadline, now + std::max<Millis>(pollInterval, 1));
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns early once changes_ differs from the value seen; then the loop re-checks the
    // condition.
    changed_.WaitUntil(lock, wakeAt, [&] { return changes_ != seen; });
  }
}

}  // namespace platform
