#include "tests/campaign/CampaignUser.h"

#include <algorithm>
#include <csignal>
#include <tuple>
#include <utility>

#include "localization/ScreenTexts.h"
#include "localization/TranslateText.h"
#include "platform/process/TransferWindow.h"
#include "tests/campaign/ScreenKind.h"
#include "toolkit/windowing/WindowSystem.h"
#include "ui/dialogs/CBitmapMessageBox.h"

namespace campaign {
namespace {

// While a run still goes on after the limit, the user closes every window this often.
constexpr platform::Millis kClosingEveryMs = 1000;

int SignalOf(Interruption interruption) {
  switch (interruption) {
    case Interruption::kSigInt: return SIGINT;
    case Interruption::kSigTerm: return SIGTERM;
    case Interruption::kSigHup: return SIGHUP;
    default: return 0;
  }
}

}  // namespace

CampaignUser::CampaignUser(const User& plan, platform::Clock& clock, ScreenLog& screens, Keyboard& keyboard,
                           platform::Millis patience, platform::Millis cap)
    : plan_(plan), clock_(clock), screens_(screens), keyboard_(keyboard), patience_(patience), cap_(cap) {}

CampaignUser::~CampaignUser() {
  RunEnded();
  if (thread_.Joinable()) thread_.Join();
}

void CampaignUser::Start() {
  thread_ = clock_.StartThread([this] { Run(); });
}

void CampaignUser::At(platform::Millis when, std::function<void()> action) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timed_.push_back({when, nextOrder_++, std::move(action)});
    horizon_ = std::max(horizon_, when);
  }
  screens_.Poke();
}

void CampaignUser::Expect(platform::Millis when) {
  std::lock_guard<std::mutex> lock(mutex_);
  horizon_ = std::max(horizon_, when);
}

void CampaignUser::RunEnded() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    runEnded_ = true;
  }
  screens_.Poke();
}

CampaignUser::Notes CampaignUser::Observations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notes_;
}

void CampaignUser::Note(const std::string& what) {
  notes_.done.push_back("[" + std::to_string(clock_.Now()) + " ms] " + what);
}

void CampaignUser::Run() {
  const bool types = Headless() && !plan_.yes;
  if (types && plan_.answersUpFront) TypeAnswers();
  if (types && plan_.inputEndsAt) {
    At(*plan_.inputEndsAt, [this] {
      keyboard_.EndInput();
      std::lock_guard<std::mutex> lock(mutex_);
      Note("input ends");
    });
  }
  std::size_t seen = 0;
  bool limitReached = false;
  platform::Millis limit = 0;
  while (true) {
    std::vector<Timed> due;
    std::optional<platform::Millis> next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (runEnded_) return;
      const platform::Millis now = clock_.Now();
      std::sort(timed_.begin(), timed_.end(),
                [](const Timed& a, const Timed& b) { return std::tie(a.when, a.order) < std::tie(b.when, b.order); });
      while (!timed_.empty() && timed_.front().when <= now) {
        due.push_back(std::move(timed_.front()));
        timed_.erase(timed_.begin());
      }
      if (!timed_.empty()) next = timed_.front().when;
      limit = std::min(cap_, horizon_ + patience_);
      if (due.empty() && !limitReached && now >= limit) {
        limitReached = true;
        notes_.screensAtLimit = screens_.Screens().size();
        Note("the run is still going: every window is closed");
      }
    }
    for (Timed& action : due) action.action();
    if (!due.empty()) continue;
    if (limitReached && !next) {
      EndTheRun();
      continue;
    }
    if (!limitReached) next = next ? std::min(*next, limit) : limit;
    const std::size_t kept = screens_.WaitForMore(seen, next);
    if (kept > seen) {
      const std::vector<Screen> screens = screens_.Screens();
      for (std::size_t i = seen; i < kept; ++i) React(screens[i]);
      seen = kept;
    }
  }
}

void CampaignUser::React(const Screen& screen) {
  const ScreenKind kind = KindOf(screen);
  const platform::Millis now = clock_.Now();
  const bool answersItself = plan_.yes || (Headless() && plan_.answersUpFront);
  bool waitAlreadyScheduled = false;
  const bool askedToUnplug = screen.screen.message == std::u16string(TranslateText(screen_text::kUnplug));
  bool replugAlreadyScheduled = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    horizon_ = std::max(horizon_, now);
    if (screen.upgradeDialog) upgradeWindow_ = screen.window;
    if (kind == ScreenKind::kAwaiting) waitAlreadyScheduled = std::exchange(waitScheduled_, true);
    if (askedToUnplug) replugAlreadyScheduled = std::exchange(replugScheduled_, true);
  }
  if (!replugAlreadyScheduled && plan_.replugsWhenAsked && unplug_) {
    At(now + plan_.unplugDelay, [this] {
      unplug_();
      std::lock_guard<std::mutex> lock(mutex_);
      Note("unplugged the device");
    });
    At(now + plan_.unplugDelay + plan_.replugDelay, [this] {
      plug_();
      std::lock_guard<std::mutex> lock(mutex_);
      Note("plugged the device in again");
    });
  }
  switch (kind) {
    case ScreenKind::kOffer:
      if (answersItself) return;
      At(now + plan_.offerDelay, [this, screen] {
        if (plan_.typesNonsenseFirst && Headless()) keyboard_.Type("frobnicate");
        if (plan_.acceptsOffer) {
          Press(screen);
        } else {
          Close(screen);
        }
      });
      return;
    case ScreenKind::kInformation:
    case ScreenKind::kSuccess:
    case ScreenKind::kFailure:
      if (answersItself) return;
      At(now + plan_.leaveDelay, [this, screen] {
        if (plan_.leavesWithExit) {
          Press(screen);
        } else {
          Close(screen);
        }
        if (Headless() && !plan_.inputEndsAt) keyboard_.EndInput();
      });
      return;
    case ScreenKind::kAwaiting:
      if (waitAlreadyScheduled || plan_.duringWait == Interruption::kNone) return;
      At(now + plan_.waitDelay, [this, window = screen.window] {
        // Only while the wait lasts: a verdict may have come first.
        const std::vector<Screen> screens = screens_.Screens();
        const auto last =
            std::find_if(screens.rbegin(), screens.rend(), [](const Screen& s) { return s.upgradeDialog; });
        if (last == screens.rend() || KindOf(*last) != ScreenKind::kAwaiting) return;
        if (!Interrupt(plan_.duringWait, window, "during the wait")) return;
        std::lock_guard<std::mutex> lock(mutex_);
        notes_.interruptedWait = true;
      });
      return;
    case ScreenKind::kTransfer:
    case ScreenKind::kOther: return;
  }
}

void CampaignUser::Press(const Screen& screen) {
  const bool offer = KindOf(screen) == ScreenKind::kOffer;
  if (Headless()) {
    keyboard_.Type(offer ? "upgrade now" : "exit");
  } else if (screen.action) {
    screens_.Input().Click(screen.window, *screen.action);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (offer) notes_.consented = true;
  Note(std::string(Headless() ? "typed " : "clicked ") + (offer ? "UPGRADE NOW" : "EXIT") + " on the " +
       KindName(KindOf(screen)) + " screen");
}

void CampaignUser::Close(const Screen& screen) {
  if (Headless()) {
    keyboard_.Type("close");
  } else if (screen.close) {
    screens_.Input().Click(screen.window, *screen.close);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Note(std::string(Headless() ? "typed close" : "clicked close") + " on the " + KindName(KindOf(screen)) + " screen");
}

void CampaignUser::TransferStep(int block) {
  platform::WindowHandle window;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (plan_.duringTransfer == Interruption::kNone || transferInterrupted_ || block != plan_.transferBlock) return;
    transferInterrupted_ = true;
    window = upgradeWindow_;
  }
  Interrupt(plan_.duringTransfer, window, "during the transfer");
}

bool CampaignUser::Interrupt(Interruption interruption, platform::WindowHandle window, const char* when) {
  bool reached = true;
  if (const int signal = SignalOf(interruption)) {
    platform::TransferWindow::Deliver(signal);
  } else if (Headless()) {
    // Only a terminal's "close" ends the wait; for a script it answers the next screen that asks.
    reached = keyboard_.Type("close") && !plan_.yes && plan_.frontEnd == FrontEnd::kTerminal;
  } else {
    screens_.Input().RequestClose(window);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Note(std::string(InterruptionName(interruption)) + " " + when + (reached ? "" : ", which does not end the wait"));
  return reached;
}

// As a script sends them: every answer at once, then the end of input.
void CampaignUser::TypeAnswers() {
  if (plan_.typesNonsenseFirst) keyboard_.Type("frobnicate");
  keyboard_.Type(plan_.acceptsOffer ? "upgrade now" : "close");
  keyboard_.Type(plan_.leavesWithExit ? "exit" : "close");
  if (!plan_.inputEndsAt) keyboard_.EndInput();
  std::lock_guard<std::mutex> lock(mutex_);
  notes_.consented = plan_.acceptsOffer;
  Note("typed every answer up front");
}

// The test's last resort for a run that does not end: every window is closed, again and again.
void CampaignUser::EndTheRun() {
  keyboard_.EndInput();
  if (platform::WindowSystem* windows = screens_.System()) {
    for (const platform::WindowHandle window : windows->TopLevelWindows()) {
      windows->PostMessage(window, platform::WM_COMMAND, platform::MakeWParam(CBitmapMessageBox::kCloseCommand, 0));
    }
  }
  At(clock_.Now() + kClosingEveryMs, [this] { EndTheRun(); });
}

}  // namespace campaign
