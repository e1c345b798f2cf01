#include "app/frontend/TerminalReport.h"

#include <cctype>

#include "app/frontend/ScreenReport.h"
#include "platform/PrintableText.h"
#include "platform/TextEncoding.h"

namespace {

constexpr platform::Millis kSecond = 1000;

// Nothing to answer and nothing moving: the bar stays full while the device restarts.
bool Waiting(const ScreenDescription& screen) {
  return screen.buttons.empty() && !screen.closeButton &&
         (!screen.progress || screen.progress->position >= screen.progress->high);
}

}  // namespace

TerminalReport::TerminalReport(std::ostream& out, platform::Clock& clock, bool readsAnswers)
    : out_(out), clock_(clock), readsAnswers_(readsAnswers), changed_(clock) {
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
  std::string line;
  for (const char c : platform::ToUtf8(text)) {
    const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  // A screen may show a device path, which a recording can fill with anything.
  return platform::PrintableText(line);
}

std::string TerminalReport::ProgressLine(const ScreenDescription::Progress& p, std::optional<platform::Millis> left) {
  const int span = p.high - p.low;
  const int done = p.position - p.low;
  const int percent = span > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / span) : 0;
  std::string line =
      "block " + std::to_string(done) + " of " + std::to_string(span) + ", " + std::to_string(percent) + "%";
  if (left) {
    const long long seconds = (*left + kSecond - 1) / kSecond;
    line += ", ";
    if (seconds >= 60) line += std::to_string(seconds / 60) + " min ";
    line += std::to_string(seconds % 60) + " s left";
  }
  return line;
}

void TerminalReport::Painted(const void* /*key*/, const std::string& dialog, const ScreenDescription& screen) {
  const std::string texts = ScreenReport::FormatTexts(dialog, screen);

  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  if (texts != lastScreen_) {
    lastScreen_ = texts;
    EndLine();
    PrintScreen(screen);
    transferStart_.reset();
    waitStart_.reset();
    if (Waiting(screen)) {
      if (screen.awaitingDevice && readsAnswers_) {
        out_ << "Type close to stop waiting for the device (its new firmware is then not checked)\n";
      }
      waitStart_ = clock_.Now();
      waitPrefix_ = screen.progress ? ProgressLine(*screen.progress, std::nullopt) + "; " : "";
      RewriteLine(waitPrefix_ + "waiting: 0 s");
    }
    changed_.NotifyAll();
  }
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
    RewriteLine(ProgressLine(*screen.progress, left));
  }
}

void TerminalReport::PrintScreen(const ScreenDescription& screen) {
  out_ << '\n';
  for (const auto* text : {&screen.heading, &screen.status, &screen.message, &screen.body}) {
    if (!*text) continue;
    const std::string line = OneLine(**text);
    if (!line.empty()) out_ << line << '\n';
  }
  if (!screen.buttons.empty() || screen.closeButton) {
    std::string choices;
    for (std::size_t i = 0; i < screen.buttons.size(); ++i) {
      choices += "  [" + std::to_string(i + 1) + "] " + OneLine(screen.buttons[i]);
    }
    if (screen.closeButton) choices += "  [close]";
    out_ << choices << '\n';
    PrintPrompt(screen.buttons.size(), screen.closeButton);
  }
  out_.flush();
}

void TerminalReport::PrintPrompt(std::size_t buttons, bool close) {
  std::string prompt = "Type ";
  if (buttons == 1) prompt += "1";
  if (buttons > 1) prompt += "1 to " + std::to_string(buttons);
  if (buttons > 0) prompt += " or a caption";
  if (close) prompt += buttons > 0 ? ", or close" : "close";
  out_ << prompt << ": " << std::flush;
}

void TerminalReport::Rejected(const std::string& line, const ScreenChoices& choices) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  if (!line.empty()) out_ << "\"" << platform::PrintableText(line) << "\" is not one of the choices. ";
  PrintPrompt(choices.buttons.size(), choices.close.has_value());
}

void TerminalReport::RewriteLine(const std::string& text) {
  out_ << "\r\x1b[K" << text << std::flush;
  lineOpen_ = true;
}

void TerminalReport::EndLine() {
  if (lineOpen_) out_ << '\n';
  lineOpen_ = false;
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
      RewriteLine(waitPrefix_ + "waiting: " + std::to_string((clock_.Now() - *waitStart_) / kSecond) + " s");
    }
  }
}

void TerminalReport::Finish(const RunOutcome& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  EndLine();
  out_ << "\nResult: " << ResultName(outcome.result) << " (exit status " << ExitCode(ExitStatusOf(outcome.result))
       << ")\n"
       << std::flush;
  finished_ = true;
  changed_.NotifyAll();
}
