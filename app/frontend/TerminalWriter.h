#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

// What the writer needs to know of the terminal it writes to.
struct TerminalTraits {
  std::size_t columns = 80;
  bool escapes = true;  // false for TERM=dumb or an unknown terminal: plain whole lines only
};

// The one writer of the terminal during a run. Besides ordinary lines it keeps one live line (the
// progress of the transfer, the seconds of a wait) that is rewritten in place. The live line
// sits on the row above the cursor, so that what the user types goes on a row of its own and is
// never overwritten; every other output (a screen's text, a message for standard error, the echo
// of a typed line) first ends or clears the live line, and the live line is drawn again below it.
// The live line is cut to the terminal's width, read again after each resize; texts are wrapped
// to it by the caller.
//
// Without escapes (TERM=dumb, unknown terminals) nothing but whole lines is written: a live line
// is printed only when the caller marks it as a milestone (each tenth of the transfer).
//
// Thread-safe: screens are painted on dialog threads, messages come from any thread, and typed
// lines from the input reader's.
class TerminalWriter {
 public:
  // `out` is the terminal; `errors` is standard error, and `errorsShareTerminal` says whether it
  // shows on the same terminal: a message is then written to `out`, in order with the rest, and
  // never lands inside the live line. `traits` is asked
  // at the start and whenever `resizes` (see platform::TerminalResizes) reports a new count.
  TerminalWriter(std::ostream& out, std::ostream& errors, bool errorsShareTerminal,
                 std::function<TerminalTraits()> traits, std::function<unsigned()> resizes);

  std::size_t Columns();                // the width texts are wrapped to
  void Lines(std::string_view text);    // whole lines, each ending with '\n'
  void Prompt(std::string_view text);   // a question whose answer is typed after it
  void Message(std::string_view line);  // a line for standard error, with its '\n'
  // The live line shows `text`, or `brief` where `text` does not fit the width (cut to the width
  // where neither fits). `milestone`: without escapes, a live line is printed only at these.
  void Live(std::string_view text, bool milestone, std::string_view brief = {});
  void EndLive();     // the live line stays as it is; the next one starts below it
  void InputEnded();  // the terminal has echoed a typed line and its Enter

 private:
  void Refresh();                                       // caller holds mutex_
  void DrawLive();                                      // caller holds mutex_: at the cursor, then a new row
  std::string LiveToShow() const;                       // caller holds mutex_
  void Write(std::ostream& to, std::string_view text);  // caller holds mutex_

  std::ostream& out_;
  std::ostream& errors_;
  const bool errorsShareTerminal_;
  std::function<TerminalTraits()> traitsOf_;
  std::function<unsigned()> resizes_;
  std::mutex mutex_;
  TerminalTraits traits_;
  unsigned resizeCount_ = 0;
  std::string live_;         // the live line's text, while there is one
  std::string liveBrief_;    // what it shows where the text does not fit
  bool liveShown_ = false;   // it is drawn on the row above the cursor
  bool atLineStart_ = true;  // nothing stands left of the cursor
  std::string prompt_;       // the question left of the cursor, to ask again after a message
};
