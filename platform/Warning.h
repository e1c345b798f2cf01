#pragma once

#include <functional>
#include <string_view>

namespace platform {

// The name the program's messages start with.
inline constexpr std::string_view kProgramName = "rirud-uvariza";

// The program's messages for its user, on standard error: each is one line after the program's
// name, "rirud-uvariza: cannot create /x: Permission denied". `format` is printf's, without the
// name and without the line ending. Control characters in the message are shown escaped
// (PrintableText): a message cannot start a line of its own. It may go on below its first line
// where a line break is followed by a blank ("\n  expected: 00 01"). Safe to call from any
// thread; two messages never mix.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the whole lines of Warn go ("rirud-uvariza: ...\n"): standard error, unless a front end
// that owns the terminal takes them, so that a message does not land inside a line it is
// rewriting. An empty function puts standard error back. The sink is called with Warn's lock
// held, one line at a time.
void SetWarningSink(std::function<void(std::string_view line)> sink);

}  // namespace platform
