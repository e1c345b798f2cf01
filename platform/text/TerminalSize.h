#pragma once

#include <cstddef>

namespace platform {

// The columns of the terminal on `fd`: the kernel's window size (TIOCGWINSZ), else the COLUMNS
// variable, else 80.
std::size_t TerminalColumns(int fd);

// Whether the terminal TERM names understands the few escapes the terminal front end writes
// (carriage return, erase to the end of the line, cursor up, save and restore of the cursor):
// not when TERM is unset, "dumb" or a name that neither terminfo nor the usual families know.
bool TerminalTakesEscapes(const char* term);

// Whether `fd` and `other` are both the same terminal (standard output and standard error of a
// program started at a prompt).
bool SameTerminal(int fd, int other);

// Counts the terminal's resizes (SIGWINCH) from the first call on; the front end compares the
// count with the one it last saw. The handler only counts, so it is safe at any moment.
unsigned TerminalResizes();

}  // namespace platform
