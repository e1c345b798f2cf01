#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "app/frontend/ScreenChoices.h"
#include "app/frontend/ScreenSink.h"
#include "app/frontend/TerminalWriter.h"
#include "platform/Clock.h"

// The screens for a person at a terminal: each screen as plain text (heading, status, message,
// body, each wrapped to the terminal's width), its buttons as a numbered choice with the close
// button as "close". While the transfer runs the writer's live line shows the blocks, the
// percentage and the time left; while a screen shows no buttons and no progress (the device
// restarting, the settle waits) it counts the seconds. The wait for the restarted device says once
// how to end it: Ctrl+C, and "close" when answers are read. The program's own words come from its
// catalogue.
//
// Thread-safe: dialogs paint on their threads, the seconds are counted on a thread of its own.
class TerminalReport final : public ScreenSink {
 public:
  // `readsAnswers`: lines typed on the terminal are taken as answers (not with --yes).
  TerminalReport(TerminalWriter& writer, platform::Clock& clock, bool readsAnswers);
  ~TerminalReport() override;
  TerminalReport(const TerminalReport&) = delete;
  TerminalReport& operator=(const TerminalReport&) = delete;

  void Painted(const void* key, const std::string& dialog, const ScreenDescription& screen) override;
  void Finish(const RunOutcome& outcome) override;

  // A line that answers nothing on the screen with `choices`: the choice is asked again.
  void Rejected(const std::string& line, const ScreenChoices& choices);

  // A text as one line: line breaks become spaces (none between two Chinese or Japanese
  // characters), runs of blanks one blank, ends trimmed.
  static std::string OneLine(const std::u16string& text);
  // "block 120 of 575, 20%, 1 min 5 s left" (the time left once it can be told).
  static std::string ProgressLine(const ScreenDescription::Progress& progress, std::optional<platform::Millis> left);

 private:
  void PrintScreen(const ScreenDescription& screen);  // caller holds mutex_
  void PrintPrompt(std::size_t buttons, bool close);  // caller holds mutex_
  void ShowWaited(bool milestone);                    // caller holds mutex_
  void CountSeconds();                                // the counting thread

  TerminalWriter& writer_;
  platform::Clock& clock_;
  const bool readsAnswers_;
  std::mutex mutex_;
  platform::Condition changed_;
  std::string lastScreen_;  // the texts and buttons printed last
  std::optional<platform::Millis> transferStart_;
  int transferStartPosition_ = 0;
  int lastTenth_ = -1;                         // of the transfer, as last printed without escapes
  std::optional<platform::Millis> waitStart_;  // a screen without buttons or progress is up
  std::string waitProgress_;                   // the finished transfer's line, on its screens
  bool waitHintShown_ = false;                 // how to end the wait for the device was said
  bool finished_ = false;
  platform::Thread counter_;
};
