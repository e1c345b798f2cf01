/*
 * Matches lines typed on standard input against the buttons of the dialog that is currently
 * asking, and presses the chosen one. Offered records the dialog's question or withdraws it, Typed
 * queues a line, and InputEnded marks the end of input. Each of them then calls Run, which takes
 * steps from NextStep under the mutex and calls the press and complaint callbacks after releasing
 * it. A question is answered at most once: after a press it is remembered by window and question,
 * so offering it again is ignored until another screen replaces it. Lines typed while nothing is
 * asked wait in the queue for the next question.
 */
#include "app/frontend/AnswerQueue.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/text/ProgramTexts.h"
#include "platform/text/TextEncoding.h"

namespace {

std::string Trimmed(const std::string& text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
  auto end = std::find_if_not(text.rbegin(), std::make_reverse_iterator(begin), isSpace).base();
  return std::string(begin, end);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// "close", or the word the user's language has for it (关闭).
bool IsCloseWord(const std::string& answer) { return SameIgnoringCase(answer, "close") || answer == _("close"); }

}  // namespace

// An answer is the close word, a 1-based button number, or a caption compared trimmed and without
// regard to case. With three buttons, "2" presses the second, "0" or "4" presses nothing, and "2x"
// is tried as a caption. When captions repeat, the first match wins.
std::optional<platform::Point> AnswerQueue::Resolve(const std::string& line, const ScreenChoices& choices) {
  const std::string answer = Trimmed(line);
  if (answer.empty()) return std::nullopt;
  if (IsCloseWord(answer)) return choices.close;
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(answer.data(), answer.data() + answer.size(), number);
  if (error == std::errc() && end == answer.data() + answer.size()) {
    if (number >= 1 && number <= choices.buttons.size()) return choices.buttons[number - 1].centre;
    return std::nullopt;
  }
  for (const ScreenChoices::Button& button : choices.buttons) {
    if (SameIgnoringCase(answer, Trimmed(platform::ToUtf8(button.caption)))) return button.centre;
  }
  return std::nullopt;
}

void AnswerQueue::Offered(const ScreenChoices& choices) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (choices.awaitingDevice) {
      awaiting_ = choices.window;
    } else if (awaiting_ == choices.window) {
      awaiting_.reset();
    }
    if (choices.Empty()) {
      // Another dialog without buttons (the waiting dialog) does not withdraw this one's question.
      if (asking_ && asking_->window == choices.window) asking_.reset();
      if (answered_ && answered_->first == choices.window) answered_.reset();
      return;
    }
    if (answered_ && *answered_ == std::pair(choices.window, choices.question)) return;
    asking_ = choices;
  }
  Run();
}

void AnswerQueue::Typed(std::string line) {
  std::optional<std::uint64_t> stop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // While a dialog waits for a device and asks nothing, the close word stops the waiting instead
    // of being queued.
    if (stopWaiting_ && awaiting_ && !asking_ && IsCloseWord(Trimmed(line))) {
      stop = awaiting_;
    } else {
      lines_.push_back(std::move(line));
    }
  }
  if (stop) {
    stopWaiting_(*stop);
    return;
  }
  Run();
}

void AnswerQueue::InputEnded() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  Run();
}

bool AnswerQueue::NextStep(Step& step) {
  if (!asking_) return false;
  if (!lines_.empty()) {
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    step.press = Resolve(line, *asking_);
    // Endless wrong lines (`yes | rirud-uvariza`) are complained about once per screen, not
    // once each; an empty line, which only asks the question again, once besides.
    std::pair<std::uint64_t, std::string> screen(asking_->window, asking_->question);
    auto& complained = Trimmed(line).empty() ? complainedEmpty_ : complained_;
    if (!step.press && complained != screen) {
      complained = std::move(screen);
      step.complaint.emplace(std::move(line), *asking_);
    }
  } else if (ended_) {
    // Never the offered action: the end of input is no consent to an upgrade.
    step.press = asking_->exitButton ? std::optional(asking_->buttons[*asking_->exitButton].centre) : asking_->close;
    // With neither an exit button nor a close point, the question stays open and the loop stops.
    if (!step.press) return false;
  } else {
    return false;
  }
  // A line that matched nothing leaves the question open and still returns true, so Run goes on to
  // the next queued line.
  if (step.press) {
    answered_.emplace(asking_->window, asking_->question);
    asking_.reset();
  }
  return true;
}

void AnswerQueue::Run() {
  while (true) {
    Step step;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!NextStep(step)) return;
    }
    // Called without the lock, so a callback that reaches back into the queue does not block on
    // the non-recursive mutex.
    if (step.press) press_(*step.press);
    if (step.complaint) complain_(step.complaint->first, step.complaint->second);
  }
}
