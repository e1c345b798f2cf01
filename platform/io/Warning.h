#pragma once

#include <functional>
#include <string_view>

namespace platform {

// The name the program's messages start with.
inline constexpr std::string_view kProgramName = "rirud-uvariza";

// The program's messages for its user, on standard error: each is one line after the program's
// name, "rirud-uvariza: cannot create /x: Permission denied". `format` is printf's, without the
// name and without the line ending, and in English: it is looked up in the program's catalogue
// (platform/text/ProgramTexts.h), so a text passed in through "%s" must be translated where it is
// made. The whole message is shown through PrintableText, line breaks included: what it carries
// from outside (a path from a recording, a process name) can neither send the terminal commands
// nor start a line that would pass for another message. Safe to call from any thread; two
// messages never mix.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A message of the program's own that goes on below its first line ("replay stopped: ...\n
// expected: 00 01"), already translated by its maker: the line breaks that are followed by a blank
// stay, everything else a terminal could take as a command is escaped. Text from outside inside
// it must have passed through PrintableText where the message was made, so that a line break in
// it is escaped too.
void WarnText(std::string_view message);

// Where the whole lines of Warn go ("rirud-uvariza: ...\n"): standard error, unless a front end
// that owns the terminal takes them, so that a message does not land inside a line it is
// rewriting. An empty function puts standard error back. The sink is called with Warn's lock
// held, one line at a time.
void SetWarningSink(std::function<void(std::string_view line)> sink);

// Writes text that is not one of the program's messages (the --debug trace) to standard error, or
// to the sink while one is set, under the same lock, so that it never lands inside a message or
// a line the sink's owner is rewriting.
void WriteStandardError(std::string_view text);

}  // namespace platform
