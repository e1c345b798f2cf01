#include "app/frontend/ScreenReport.h"

#include "app/outcome/ResultLine.h"
#include "platform/text/JsonLine.h"

namespace {

int Percent(const ScreenDescription::Progress& p) {
  const int span = p.high - p.low;
  return span > 0 ? static_cast<int>((static_cast<long long>(p.position - p.low) * 100) / span) : 0;
}

}  // namespace

std::string ScreenReport::FormatLine(const std::string& dialog, const ScreenDescription& screen) {
  platform::JsonObjectWriter line;
  line.Add("dialog", dialog)
      .Add("screen", screen.name)
      .Add("heading", screen.heading)
      .Add("status", screen.status)
      .Add("message", screen.message)
      .Add("body", screen.body)
      .AddStrings("buttons", screen.buttons)
      .Add("closable", screen.closable);
  if (!screen.progress) return line.AddNull("progress").Text();
  const ScreenDescription::Progress& p = *screen.progress;
  return line
      .Add("progress", platform::JsonObjectWriter().Add("position", p.position).Add("low", p.low).Add("high", p.high))
      .Text();
}

std::string ScreenReport::FormatTexts(const std::string& dialog, const ScreenDescription& screen) {
  ScreenDescription withoutProgress = screen;
  withoutProgress.progress.reset();
  return FormatLine(dialog, withoutProgress);
}

bool ScreenReport::SameTexts(const Last& last, const std::string& dialog, const ScreenDescription& screen) {
  const ScreenDescription& was = last.screen;
  return last.dialog == dialog && was.name == screen.name && was.heading == screen.heading &&
         was.status == screen.status && was.message == screen.message && was.body == screen.body &&
         was.buttons == screen.buttons && was.closeButton == screen.closeButton && was.closable == screen.closable;
}

bool ScreenReport::WorthALine(const Last& last, const std::string& dialog, const ScreenDescription& screen) {
  if (!SameTexts(last, dialog, screen)) return true;
  const std::optional<ScreenDescription::Progress>& was = last.screen.progress;
  const std::optional<ScreenDescription::Progress>& now = screen.progress;
  if (was.has_value() != now.has_value()) return true;
  if (!now) return false;
  if (was->low != now->low || was->high != now->high) return true;
  if (was->position == now->position) return false;
  // Only the position moved: once per whole percent, and always the last position.
  return now->position == now->high || Percent(*was) != Percent(*now);
}

void ScreenReport::Painted(const void* key, const std::string& dialog, const ScreenDescription& screen) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  auto found = last_.find(key);
  if (found != last_.end() && !WorthALine(found->second, dialog, screen)) return;
  last_[key] = Last{dialog, screen};
  out_ << FormatLine(dialog, screen) << '\n';
  out_.flush();
}

void ScreenReport::Finish(const RunOutcome& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  finished_ = true;
  out_ << FormatResultLine(outcome) << '\n';
  out_.flush();
}
