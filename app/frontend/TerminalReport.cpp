#include "app/frontend/TerminalReport.h"

#include <cctype>

#include "app/frontend/ScreenReport.h"
#include "app/outcome/ResultText.h"
#include "platform/text/Format.h"
#include "platform/text/PrintableText.h"
#include "platform/text/ProgramTexts.h"
#include "platform/text/TextColumns.h"
#include "platform/text/TextEncoding.h"

namespace {

constexpr platform::Millis kSecond = 1000;
// Without escapes the seconds of a wait are printed as a line this often.
constexpr platform::Millis kPlainWaitStep = 10 * kSecond;

// Nothing to answer and nothing moving: the bar stays full while the device restarts. The
// transfer's screen before its first block (the device erasing after the header) is no wait: the
// blocks are about to show.
bool Waiting(const ScreenDescription& screen) {
  if (screen.name == "transfer" && !screen.progress) return false;
  return screen.buttons.empty() && !screen.closeButton &&
         (!screen.progress || screen.progress->position >= screen.progress->high);
}

// The CJK ideographs, kana and their punctuation and full-width forms.
bool WrittenWithoutSpaces(char16_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF);
}

int Tenth(const ScreenDescription::Progress& p) {
  const int span = p.high - p.low;
  return span > 0 ? static_cast<int>(static_cast<long long>(p.position - p.low) * 10 / span) : 0;
}

// Wrapped to the terminal, one column short of it.
std::string Wrapped(const std::string& text, std::size_t columns) {
  std::string lines;
  for (const std::string& line : platform::WrapText(text, columns > 1 ? columns - 1 : 1)) lines += line + "\n";
  return lines;
}

// Said once as the wait for the restarted device begins: how to end it, and what that costs.
const char* WaitHint(bool readsAnswers) {
  return readsAnswers ? _("The firmware was sent. Ctrl+C or close stops waiting for the device; its new version is "
                          "then not checked.")
                      : _("The firmware was sent. Ctrl+C stops waiting for the device; its new version is then not "
                          "checked.");
}

}  // namespace

TerminalReport::TerminalReport(TerminalWriter& writer, platform::Clock& clock, bool readsAnswers)
    : writer_(writer), clock_(clock), readsAnswers_(readsAnswers), changed_(clock) {
  counter_ = clock_.StartThread([this] { CountSeconds(); });
}

TerminalReport::~TerminalReport() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.NotifyAll();
  }
  counter_.Join();
}

std::string TerminalReport::OneLine(const std::u16string& text) {
  std::u16string line;
  bool blank = false;      // blanks since the last character kept
  bool lineBreak = false;  // among them a line break
  for (const char16_t c : text) {
    if (c < 0x80 && std::isspace(static_cast<unsigned char>(c)) != 0) {
      blank = true;
      lineBreak = lineBreak || c == u'\n' || c == u'\r';
      continue;
    }
    // Chinese and Japanese put no space between words: a line broken between two of their
    // characters joins without one.
    if (blank && !line.empty() && !(lineBreak && WrittenWithoutSpaces(line.back()) && WrittenWithoutSpaces(c))) {
      line += u' ';
    }
    blank = lineBreak = false;
    line += c;
  }
  // A screen may show a device path, which a recording can fill with anything.
  return platform::PrintableText(platform::ToUtf8(line));
}

std::string TerminalReport::ProgressLine(const ScreenDescription::Progress& p, std::optional<platform::Millis> left) {
  const int span = p.high - p.low;
  const int done = p.position - p.low;
  const int percent = span > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / span) : 0;
  std::string line = platform::Format(_("block %d of %d, %d%%"), done, span, percent);
  if (left) {
    const long long seconds = (*left + kSecond - 1) / kSecond;
    line += seconds >= 60 ? platform::Format(_(", %lld min %lld s left"), seconds / 60, seconds % 60)
                          : platform::Format(_(", %lld s left"), seconds);
  }
  return line;
}

void TerminalReport::Painted(const void* /*key*/, const std::string& dialog, const ScreenDescription& screen) {
  // Right after "UPGRADE NOW" the window clears the offer's buttons a moment before the transfer
  // puts up its texts: that frame is not a screen of its own to a reader of the terminal.
  if (screen.name == "transfer" && !screen.message) return;
  const std::string texts = ScreenReport::FormatTexts(dialog, screen);

  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  if (texts != lastScreen_) {
    lastScreen_ = texts;
    writer_.EndLive();
    PrintScreen(screen);
    transferStart_.reset();
    waitStart_.reset();
    lastTenth_ = -1;
    if (Waiting(screen)) {
      if (screen.awaitingDevice && !waitHintShown_) {
        writer_.Lines(Wrapped(WaitHint(readsAnswers_), writer_.Columns()));
        waitHintShown_ = true;
      }
      waitStart_ = clock_.Now();
      waitProgress_ = screen.progress ? ProgressLine(*screen.progress, std::nullopt) : "";
      ShowWaited(true);
    }
    changed_.NotifyAll();
  }
  // The bar appears on the transfer's screen only once its range is known: the wait before it
  // is over then, and the same live line shows the blocks from there.
  if (screen.progress && !Waiting(screen)) waitStart_.reset();
  if (screen.progress && !waitStart_) {
    // Timed from the first block acknowledged: the pause after the header would skew the rate.
    const platform::Millis now = clock_.Now();
    if (!transferStart_ && screen.progress->position > screen.progress->low) {
      transferStart_ = now;
      transferStartPosition_ = screen.progress->position;
    }
    std::optional<platform::Millis> left;
    const int done = screen.progress->position - transferStartPosition_;
    if (transferStart_ && done > 0) {
      left = (now - *transferStart_) * (screen.progress->high - screen.progress->position) / done;
    }
    const int tenth = Tenth(*screen.progress);
    // Where the time left does not fit the terminal's width, the blocks and the percentage do.
    writer_.Live(ProgressLine(*screen.progress, left), tenth != lastTenth_,
                 ProgressLine(*screen.progress, std::nullopt));
    lastTenth_ = tenth;
  }
}

void TerminalReport::PrintScreen(const ScreenDescription& screen) {
  const std::size_t columns = writer_.Columns();
  std::string text = "\n";
  for (const auto* slot : {&screen.heading, &screen.status, &screen.message, &screen.body}) {
    if (*slot) text += Wrapped(OneLine(**slot), columns);
  }
  if (!screen.buttons.empty() || screen.closeButton) {
    std::string choices;
    for (std::size_t i = 0; i < screen.buttons.size(); ++i) {
      choices += "  [" + std::to_string(i + 1) + "] " + OneLine(screen.buttons[i]);
    }
    if (screen.closeButton) choices += platform::Format("  [%s]", _("close"));
    text += Wrapped(choices, columns);
  }
  writer_.Lines(text);
  if (readsAnswers_ && (!screen.buttons.empty() || screen.closeButton)) {
    PrintPrompt(screen.buttons.size(), screen.closeButton);
  }
}

void TerminalReport::PrintPrompt(std::size_t buttons, bool close) {
  std::string prompt;
  if (buttons == 0) {
    prompt = _("Type close:");
  } else if (buttons == 1) {
    prompt = close ? _("Type 1 or a caption, or close:") : _("Type 1 or a caption:");
  } else {
    prompt = platform::Format(close ? _("Type 1 to %zu or a caption, or close:") : _("Type 1 to %zu or a caption:"),
                              buttons);
  }
  // Wrapped as every other text; the answer is typed after its last row.
  std::string rows = Wrapped(prompt, writer_.Columns());
  rows.back() = ' ';
  writer_.Prompt(rows);
}

void TerminalReport::Rejected(const std::string& line, const ScreenChoices& choices) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  if (!line.empty()) {
    writer_.Lines(platform::Format(_("\"%s\" is not one of the choices."), platform::PrintableText(line).c_str()) +
                  "\n");
  }
  PrintPrompt(choices.buttons.size(), choices.close.has_value());
}

void TerminalReport::ShowWaited(bool milestone) {
  const long long seconds = (clock_.Now() - *waitStart_) / kSecond;
  const std::string waited = seconds >= 60 ? platform::Format(_("waiting: %lld min %lld s"), seconds / 60, seconds % 60)
                                           : platform::Format(_("waiting: %lld s"), seconds);
  if (waitProgress_.empty()) {
    writer_.Live(waited, milestone);
    return;
  }
  // The finished transfer's blocks go first; where both do not fit, the count of seconds does.
  writer_.Live(platform::Format(_("%s; %s"), waitProgress_.c_str(), waited.c_str()), milestone, waited);
}

void TerminalReport::CountSeconds() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!finished_) {
    if (!waitStart_) {
      changed_.WaitUntil(lock, std::nullopt);
      continue;
    }
    const platform::Millis elapsed = clock_.Now() - *waitStart_;
    const platform::Millis next = *waitStart_ + (elapsed / kSecond + 1) * kSecond;
    if (!changed_.WaitUntil(lock, next) && waitStart_ && !finished_) {
      ShowWaited((clock_.Now() - *waitStart_) % kPlainWaitStep < kSecond);
    }
  }
}

void TerminalReport::Finish(const RunOutcome& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  writer_.EndLive();
  writer_.Lines("\n" + Wrapped(platform::Format(_("Result: %s (exit status %d)"), ResultText(outcome.result),
                                                ExitCode(ExitStatusOf(outcome.result))),
                               writer_.Columns()));
  finished_ = true;
  changed_.NotifyAll();
}
