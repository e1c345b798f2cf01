#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/frontend/ScreenChoices.h"

// Answers read from standard input, applied to the screens as they ask. A line holds a button's
// caption (any case, as the screen shows it) or its number from 1, or "close" for the close
// button. Each line answers the next screen that offers buttons: a script may send its answers
// before the screens come up, and an answer typed during the transfer waits for the result. A
// line that answers nothing is skipped; the first such line on each screen is complained about
// (and the first empty one besides, which at a terminal asks the question again).
// At the end of input the screen that asks, and every later one, gets "EXIT" pressed, or the
// close button where there is no "EXIT", so a run without a person never waits for one.
//
// A person at a terminal has no desktop to close the window from while a device that never
// comes back is awaited. With StopWaitingOnClose, "close" typed while a dialog awaits its
// device and no screen asks ends that wait, as the desktop's close ends it in a window; a line
// typed earlier still waits for the next screen that asks.
//
// Thread-safe: the screens come from the painting thread, the lines from a reader thread. The
// press and the complaint run on the calling thread, without the queue's lock held.
class AnswerQueue {
 public:
  using Press = std::function<void(platform::Point screen)>;
  // A line that is no answer to the screen asking (empty lines included), with that screen's choices.
  using Complain = std::function<void(const std::string& line, const ScreenChoices& choices)>;
  // Ends the wait for the restarted device in the dialog whose window this is.
  using StopWaiting = std::function<void(std::uint64_t window)>;

  AnswerQueue(Press press, Complain complain) : press_(std::move(press)), complain_(std::move(complain)) {}

  // The screen on show now (painting thread). Choices without any button ask nothing.
  void Offered(const ScreenChoices& choices);
  void Typed(std::string line);
  void InputEnded();

  // Set before any line is typed.
  void StopWaitingOnClose(StopWaiting stop) { stopWaiting_ = std::move(stop); }

  // The point `line` presses on a screen with `choices`; nullopt when it is no answer to it.
  static std::optional<platform::Point> Resolve(const std::string& line, const ScreenChoices& choices);

 private:
  // Takes what can be answered now; the caller acts on it after releasing the lock.
  struct Step {
    std::optional<platform::Point> press;
    std::optional<std::pair<std::string, ScreenChoices>> complaint;
  };
  bool NextStep(Step& step);  // caller holds mutex_
  void Run();

  Press press_;
  Complain complain_;
  StopWaiting stopWaiting_;
  std::mutex mutex_;
  std::optional<ScreenChoices> asking_;    // the screen waiting for an answer
  std::optional<std::uint64_t> awaiting_;  // the dialog that waits for its restarted device
  // The window and question answered last: its repaints do not ask again.
  std::optional<std::pair<std::uint64_t, std::string>> answered_;
  // The window and question complained about last: later wrong lines on it are skipped quietly.
  std::optional<std::pair<std::uint64_t, std::string>> complained_;
  std::optional<std::pair<std::uint64_t, std::string>> complainedEmpty_;  // the same for empty lines
  std::deque<std::string> lines_;
  bool ended_ = false;
};
