#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/frontend/ScreenSink.h"
#include "app/outcome/RunOutcome.h"
#include "ui/dialogs/CBitmapMessageBox.h"

// Prints what the dialogs show as JSON lines, one per change, for --headless:
//   {"dialog":"upgrade","screen":"transfer","heading":"...","status":"...","message":null,"body":"...",
//    "buttons":["UPGRADE NOW"],"progress":{"position":3,"low":0,"high":256}}
// A line whose only change is the progress position is printed once per whole percent; the first
// and the last position are always printed. The run ends with its result line (ResultLine.h),
// after which nothing more is printed. Thread-safe: two dialogs may paint on two threads.
class ScreenReport final : public ScreenSink {
 public:
  explicit ScreenReport(std::ostream& out) : out_(out) {}

  void Painted(const void* key, const std::string& dialog, const ScreenDescription& screen) override;

  // Prints the result line, once; screens painted afterwards are not reported.
  void Finish(const RunOutcome& outcome) override;

  // The line for one screen, without its newline.
  static std::string FormatLine(const std::string& dialog, const ScreenDescription& screen);
  // The same line without the progress: what tells one screen from another.
  static std::string FormatTexts(const std::string& dialog, const ScreenDescription& screen);

 private:
  // The screen printed last for one dialog. A paint is compared with it field by field, so that
  // a paint that prints nothing (every step of a transfer within one percent) costs no
  // formatting.
  struct Last {
    std::string dialog;
    ScreenDescription screen;
  };
  static bool SameTexts(const Last& last, const std::string& dialog, const ScreenDescription& screen);
  static bool WorthALine(const Last& last, const std::string& dialog, const ScreenDescription& screen);

  std::ostream& out_;
  std::mutex mutex_;
  std::map<const void*, Last> last_;
  bool finished_ = false;
};
