#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// UTF-8 text measured and broken in the columns a terminal gives it: a wide (CJK) character
// takes two columns, a combining mark none. The widths come from the C library's wcwidth in the
// built-in C.UTF-8 locale, so they hold whatever locales the machine has generated.

// The columns `utf8` takes on one line.
std::size_t DisplayWidth(std::string_view utf8);

// The longest start of `utf8` that fits in `width` columns, never cutting a character apart.
std::string_view CutToWidth(std::string_view utf8, std::size_t width);

// `utf8` broken into lines of at most `width` columns: at blanks, and between wide characters
// (not before closing punctuation, not after opening punctuation). Each line break of the text
// starts a new line and empty lines are dropped; runs of blanks become one; a word wider than a
// line is cut.
std::vector<std::string> WrapText(std::string_view utf8, std::size_t width);

// A term and its description as one entry of a list ("  --yes   press the offered action"): the
// term, then `text` wrapped to `width` columns with every line starting at `column` (the first one
// on a line of its own when the term does not leave room before that column).
std::string TermAndText(std::string_view term, std::string_view text, std::size_t column, std::size_t width);

}  // namespace platform
