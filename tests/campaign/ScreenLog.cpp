#include "tests/campaign/ScreenLog.h"

#include "toolkit/windowing/WindowSystem.h"
#include "ui/dialogs/CUpgradeDlg.h"

namespace campaign {
namespace {

platform::Point Centre(const platform::Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

}  // namespace

bool SameScreen(const ScreenDescription& a, const ScreenDescription& b) {
  return a.heading == b.heading && a.status == b.status && a.message == b.message && a.body == b.body &&
         a.buttons == b.buttons && a.closeButton == b.closeButton && a.progress.has_value() == b.progress.has_value() &&
         a.awaitingDevice == b.awaitingDevice;
}

ScreenLog::ScreenLog(platform::Clock& clock, Timeline& timeline)
    : ForwardingDisplay(inner_), clock_(clock), timeline_(timeline), inner_(clock), changed_(clock) {}

void ScreenLog::Attach(platform::WindowSystem* system) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    system_ = system;
  }
  ForwardingDisplay::Attach(system);
}

platform::WindowSystem* ScreenLog::System() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return system_;
}

// On the painting thread, which owns the window: the dialog may be read here. The image is not
// kept: the campaign reads the screens from the dialogs, and a copy of every paint would cost it
// more than the rest of a run.
void ScreenLog::Present(platform::WindowHandle window, const platform::Surface& /*image*/,
                        const platform::Rect& /*screenRect*/, const platform::Rect& /*changed*/) {
  platform::WindowSystem* system = System();
  auto* box = system != nullptr ? dynamic_cast<CBitmapMessageBox*>(system->Lookup(window)) : nullptr;
  if (box == nullptr) return;
  Screen screen{0,
                clock_.Now(),
                window,
                dynamic_cast<CUpgradeDlg*>(box) != nullptr,
                box->DescribeScreen(),
                std::nullopt,
                std::nullopt};
  if (const ButtonItem* item = box->ButtonAt(0); item != nullptr && item->button.Exists()) {
    screen.action = Centre(item->button.WindowRect());
  }
  if (box->CloseButton().Exists()) screen.close = Centre(box->CloseButton().WindowRect());

  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = screens_.rbegin(); it != screens_.rend(); ++it) {
    if (it->window != window) continue;
    if (SameScreen(it->screen, screen.screen)) {
      it->screen.progress = screen.screen.progress;
      return;
    }
    break;
  }
  screen.when = timeline_.Next();
  screens_.push_back(std::move(screen));
  changed_.NotifyAll();
}

std::vector<Screen> ScreenLog::Screens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return screens_;
}

std::size_t ScreenLog::WaitForMore(std::size_t seen, std::optional<platform::Millis> deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t pokes = pokes_;
  changed_.WaitUntil(lock, deadline, [&] { return screens_.size() > seen || pokes_ != pokes; });
  return screens_.size();
}

void ScreenLog::Poke() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++pokes_;
  changed_.NotifyAll();
}

}  // namespace campaign
