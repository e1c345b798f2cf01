/*
 * Makes outside text fit to show a person: decodes UTF-8 one sequence at a time and writes every
 * byte of a malformed sequence, control character or bidirectional formatting character as \xHH,
 * copying all other characters.
 */
#include "platform/text/PrintableText.h"

#include <cstdint>

#include "platform/text/TextEncoding.h"

namespace platform {
namespace {

bool Commands(char32_t c) {
  const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
  // U+061C, U+200E and U+200F are direction marks, U+202A to U+202E the embeddings and overrides,
  // U+2066 to U+2069 the isolates.
  const bool reorders =
      c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  return control || reorders;
}

// Every byte of the character is escaped, so U+202E becomes \xe2\x80\xae.
void AppendEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeUtf8Sequence(text, codePoint);
    if (length == 0) {
      AppendEscaped(out, text.substr(0, 1));
      text.remove_prefix(1);
      continue;
    }
    if (Commands(codePoint)) {
      AppendEscaped(out, text.substr(0, length));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace platform
