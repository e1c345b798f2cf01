#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tests/campaign/Keyboard.h"
#include "tests/campaign/ScreenLog.h"
#include "tests/campaign/World.h"

namespace campaign {

// The person (or script) in front of the program during one run, acting as the world's plan
// says: on each screen that asks, after a pause of clock time, a click (window) or a typed line
// (headless); an interruption during the transfer or the wait. It also carries out other timed
// happenings of the world (a device plugged in later). Its thread takes part in the clock.
//
// The user waits as long as something may still happen: `patience` after the last thing that
// happened or is due (a screen, an action of the plan, a device that is yet to come back; see
// Expect), and never beyond `cap`. When the run has not ended by then, it notes how things stood
// and then ends the run itself, by closing every window, as a test's last resort.
class CampaignUser {
 public:
  struct Notes {
    bool consented = false;         // UPGRADE NOW was pressed or typed by the user
    bool interruptedWait = false;   // the wait for the device was closed or signalled
    std::vector<std::string> done;  // what the user did, for a person reading a failed run
    // The run was still going when the user stopped waiting: the screens kept until then.
    std::optional<std::size_t> screensAtLimit;
  };

  CampaignUser(const User& plan, platform::Clock& clock, ScreenLog& screens, Keyboard& keyboard,
               platform::Millis patience, platform::Millis cap);
  ~CampaignUser();

  void Start();
  // Runs `action` on the user's thread at `when` (clock time); any thread may ask.
  void At(platform::Millis when, std::function<void()> action);
  // The protocol reached a step the plan interrupts at (block `block`, 0 for the header): on the
  // writing thread.
  void TransferStep(int block);
  // Something may happen until `when` (clock time): the user waits for it.
  void Expect(platform::Millis when);
  // The program has returned: the user's thread ends.
  void RunEnded();

  // How the user unplugs the device being upgraded and plugs it in again, when asked to; set
  // before Start.
  void SetReplug(std::function<void()> unplug, std::function<void()> plug) {
    unplug_ = std::move(unplug);
    plug_ = std::move(plug);
  }

  Notes Observations() const;

 private:
  struct Timed {
    platform::Millis when;
    std::uint64_t order;
    std::function<void()> action;
  };

  void Run();
  void React(const Screen& screen);
  void Press(const Screen& screen);  // the screen's first button
  void Close(const Screen& screen);  // its close button
  // False when the interruption does not end a wait: "close" typed at an input that is not read
  // (--yes), has ended, or belongs to a script (JSON lines).
  bool Interrupt(Interruption interruption, platform::WindowHandle window, const char* when);
  void TypeAnswers();
  void EndTheRun();
  void Note(const std::string& what);  // caller holds mutex_
  bool Headless() const { return plan_.frontEnd != FrontEnd::kWindow; }

  const User plan_;
  platform::Clock& clock_;
  ScreenLog& screens_;
  Keyboard& keyboard_;
  const platform::Millis patience_;
  const platform::Millis cap_;

  mutable std::mutex mutex_;
  std::vector<Timed> timed_;
  std::uint64_t nextOrder_ = 0;
  platform::Millis horizon_ = 0;  // the last thing that happened or is due
  bool runEnded_ = false;
  bool transferInterrupted_ = false;
  bool waitScheduled_ = false;
  bool replugScheduled_ = false;
  std::function<void()> unplug_;
  std::function<void()> plug_;
  platform::WindowHandle upgradeWindow_;
  Notes notes_;
  platform::Thread thread_;
};

}  // namespace campaign
