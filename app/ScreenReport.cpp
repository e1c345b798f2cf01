/*
 * Writes one JSON line to the output stream each time a dialog's screen changes in a way worth
 * reporting, and one result line when the run ends. Painted formats the screen once without its
 * progress bar, keeps that text and the progress per window key, and compares the next paint with
 * them, so plain repaints and sub-percent progress steps print nothing. Finish writes the result
 * line and closes the report, after which later paints and finishes are dropped. Both hold the
 * same mutex, so lines from different threads never interleave, and each line is flushed as soon
 * as it is written.
 */
#include "app/ScreenReport.h"

#include "app/ResultLine.h"
#include "platform/TextEncoding.h"

namespace {

std::string OptionalJson(const std::optional<std::u16string>& text) {
  return text ? JsonString(*text) : "null";
}

// Whole percent, truncated: with low 0 and high 200, position 101 gives 10100 / 200 = 50. The
// product is taken in long long so that a large position does not overflow int, and an empty or
// inverted range counts as 0.
int Percent(const ScreenDescription::Progress& p) {
  const int span = p.high - p.low;
  return span > 0 ? static_cast<int>((static_cast<long long>(p.position - p.low) * 100) / span) : 0;
}

}  // namespace

std::string JsonString(const std::u16string& text) { return JsonString(std::string_view(platform::ToUtf8(text))); }

std::string JsonString(std::string_view utf8) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string ScreenReport::FormatLine(const std::string& dialog, const ScreenDescription& screen) {
  std::string line = "{\"dialog\":\"" + dialog + "\"";
  line += ",\"heading\":" + OptionalJson(screen.heading);
  line += ",\"status\":" + OptionalJson(screen.status);
  line += ",\"message\":" + OptionalJson(screen.message);
  line += ",\"body\":" + OptionalJson(screen.body);
  line += ",\"buttons\":[";
  for (std::size_t i = 0; i < screen.buttons.size(); ++i) {
    if (i != 0) line += ',';
    line += JsonString(screen.buttons[i]);
  }
  line += "],\"progress\":";
  if (screen.progress) {
    line += "{\"position\":" + std::to_string(screen.progress->position) +
            ",\"low\":" + std::to_string(screen.progress->low) +
            ",\"high\":" + std::to_string(screen.progress->high) + "}";
  } else {
    line += "null";
  }
  return line + "}";
}

std::string ScreenReport::FormatTexts(const std::string& dialog, const ScreenDescription& screen) {
  // The line with progress set to null is the key that tells a change of text apart from a move of
  // the bar.
  ScreenDescription withoutProgress = screen;
  withoutProgress.progress.reset();
  return FormatLine(dialog, withoutProgress);
}

bool ScreenReport::OnlyProgressMoved(const Last& last, const std::string& lineWithoutProgress,
                                     const ScreenDescription& screen) {
  return last.lineWithoutProgress == lineWithoutProgress && last.progress && screen.progress &&
         last.progress->low == screen.progress->low && last.progress->high == screen.progress->high;
}

void ScreenReport::Painted(const void* key, const std::string& dialog, const ScreenDescription& screen) {
  const std::string rest = FormatTexts(dialog, screen);

  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  auto found = last_.find(key);
  if (found != last_.end()) {
    const Last& last = found->second;
    const bool sameProgress = last.progress.has_value() == screen.progress.has_value() &&
                              (!screen.progress || (last.progress->position == screen.progress->position &&
                                                    last.progress->low == screen.progress->low &&
                                                    last.progress->high == screen.progress->high));
    if (last.lineWithoutProgress == rest && sameProgress) return;
    // A move within the same percent is not reported, except a step that reaches high, so the
    // bar's end always appears. With 0 to 200, 101 after 100 stays silent, while 200 prints.
    if (OnlyProgressMoved(last, rest, screen) && screen.progress->position != screen.progress->high &&
        Percent(*last.progress) == Percent(*screen.progress)) {
      return;
    }
  }
  last_[key] = Last{rest, screen.progress};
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
