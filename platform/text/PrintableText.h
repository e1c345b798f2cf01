#pragma once

#include <string>
#include <string_view>

namespace platform {

// Text that came from outside the program (a recording, the history file, a device path, a
// process name, a line typed on standard input) as it may be shown to a person: every byte that
// a terminal could take as a command is written as "\x1b" instead. That is each control
// character (C0, DEL and C1), each character that reorders the text around it (the
// bidirectional overrides, embeddings and isolates), and each byte that is not part of valid
// UTF-8 (a terminal in a legacy 8-bit encoding reads 0x9b as the start of a command). All other
// text, other scripts included, is kept as it is.
//
// The program's JSON output escapes such characters in its own way; this is for text for people.
std::string PrintableText(std::string_view text);

}  // namespace platform
