#include "app/frontend/TerminalWriter.h"

#include <vector>

#include "platform/text/TextColumns.h"

namespace {

// Erase to the end of the row; move up one row; save and restore the cursor.
constexpr std::string_view kEraseToEnd = "\x1b[K";
constexpr std::string_view kUp = "\x1b[A";
constexpr std::string_view kSaveCursor =
    "\x1b"
    "7";
constexpr std::string_view kRestoreCursor =
    "\x1b"
    "8";

// The start of `text` that fits in `room` columns, cut between words (or CJK characters) where
// it can: a number cut in half ("block 121 of 25") would read as another number.
std::string CutBetweenWords(std::string_view text, std::size_t room) {
  if (platform::DisplayWidth(text) <= room) return std::string(text);
  const std::vector<std::string> rows = platform::WrapText(text, room);
  if (room < 2 || rows.empty()) return std::string(platform::CutToWidth(text, room));
  return rows.front();
}

}  // namespace

TerminalWriter::TerminalWriter(std::ostream& out, std::ostream& errors, bool errorsShareTerminal,
                               std::function<TerminalTraits()> traits, std::function<unsigned()> resizes)
    : out_(out),
      errors_(errors),
      errorsShareTerminal_(errorsShareTerminal),
      traitsOf_(std::move(traits)),
      resizes_(std::move(resizes)),
      traits_(traitsOf_()),
      resizeCount_(resizes_()) {}

void TerminalWriter::Refresh() {
  const unsigned count = resizes_();
  if (count == resizeCount_) return;
  resizeCount_ = count;
  traits_ = traitsOf_();
  // The old live row may have been rewrapped by the terminal: leave it, and draw anew below.
  liveShown_ = false;
}

std::size_t TerminalWriter::Columns() {
  std::lock_guard<std::mutex> lock(mutex_);
  Refresh();
  return traits_.columns;
}

void TerminalWriter::Write(std::ostream& to, std::string_view text) {
  if (text.empty()) return;
  to << text;
  to.flush();
  atLineStart_ = text.back() == '\n';
}

// One column is left free: a row written to its last column leaves some terminals waiting to wrap.
std::string TerminalWriter::LiveToShow() const {
  const std::size_t room = traits_.columns > 1 ? traits_.columns - 1 : 1;
  if (platform::DisplayWidth(live_) <= room || liveBrief_.empty()) return CutBetweenWords(live_, room);
  return CutBetweenWords(liveBrief_, room);
}

void TerminalWriter::DrawLive() {
  Write(out_, LiveToShow() + std::string(kEraseToEnd) + "\n");
  liveShown_ = true;
}

void TerminalWriter::Lines(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  Refresh();
  if (!atLineStart_) Write(out_, "\n");
  Write(out_, text);
  prompt_.clear();
}

void TerminalWriter::Prompt(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!atLineStart_) Write(out_, "\n");
  Write(out_, text);
  prompt_ = text;
}

void TerminalWriter::Message(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  Refresh();
  if (!errorsShareTerminal_) {
    const bool atLineStart = atLineStart_;
    Write(errors_, line);
    atLineStart_ = atLineStart;  // what went elsewhere moved nothing here
    return;
  }
  // On the terminal a long message is broken between words, as every other text there.
  std::string wrapped;
  if (!line.empty() && line.back() == '\n') {
    for (const std::string& row : platform::WrapText(line, traits_.columns > 1 ? traits_.columns - 1 : 1)) {
      wrapped += row + "\n";
    }
    line = wrapped;
  }
  // Standard error shows on this terminal: the message goes through the same stream as everything
  // else written to it, so that it cannot overtake the escapes around it (standard output may be
  // written on a thread of its own).
  if (liveShown_ && traits_.escapes) {
    // The message takes the live line's row, and the live line moves below it.
    Write(out_, std::string(kUp) + "\r" + std::string(kEraseToEnd));
    Write(out_, line);
    DrawLive();
    return;
  }
  if (!atLineStart_) Write(out_, "\n");
  Write(out_, line);
  if (!prompt_.empty()) Write(out_, prompt_);
}

void TerminalWriter::Live(std::string_view text, bool milestone, std::string_view brief) {
  std::lock_guard<std::mutex> lock(mutex_);
  Refresh();
  live_ = text;
  liveBrief_ = brief;
  if (!traits_.escapes) {
    if (milestone) Write(out_, live_ + "\n");
    return;
  }
  if (!liveShown_) {
    if (!atLineStart_) Write(out_, "\n");
    DrawLive();
    return;
  }
  // Rewritten on its row above the cursor; the cursor, and whatever is being typed, stay put.
  out_ << kSaveCursor << kUp << '\r' << LiveToShow() << kEraseToEnd << kRestoreCursor;
  out_.flush();
}

void TerminalWriter::EndLive() {
  std::lock_guard<std::mutex> lock(mutex_);
  live_.clear();
  liveBrief_.clear();
  liveShown_ = false;
}

void TerminalWriter::InputEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  atLineStart_ = true;
  prompt_.clear();
  if (liveShown_ && traits_.escapes) DrawLive();
}
