/*
 * Keeps a label's text as UTF-32, so offsets count code points, and finds a piece by scanning
 * outward from an offset until the boundary test holds on each side. Results go back to UTF-8 by
 * way of UTF-16.
 */
#include "toolkit/atspi/TextBoundaries.h"

#include <algorithm>

#include "platform/text/TextEncoding.h"

namespace platform {

namespace {

bool IsSpace(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n'; }

std::string ToUtf8(std::u32string_view text) {
  std::u16string units;
  for (char32_t c : text) {
    if (c < 0x10000) {
      units += static_cast<char16_t>(c);
    } else {
      // A code point above U+FFFF becomes a surrogate pair: U+1F600 gives 0xF600 after subtracting
      // 0x10000, so 0xD800 + 0x3D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return platform::ToUtf8(units);
}

}  // namespace

TextBoundaries::TextBoundaries(std::string_view utf8) : text_(ToCodePoints(FromUtf8(utf8))) {}

std::string TextBoundaries::Slice(int start, int end) const {
  const int count = CharacterCount();
  // Once end is fixed, start is clamped to it, so the length end - start is never negative.
  if (end < 0 || end > count) end = count;
  start = std::clamp(start, 0, end);
  return ToUtf8(std::u32string_view(text_).substr(start, end - start));
}

char32_t TextBoundaries::At(int offset) const { return offset >= 0 && offset < CharacterCount() ? text_[offset] : 0; }

bool TextBoundaries::StartsPiece(int offset, Unit unit) const {
  if (offset <= 0) return true;
  if (offset >= CharacterCount()) return true;
  switch (unit) {
    case Unit::kCharacter: return true;
    // A word starts where a non-blank follows a blank. In "ab  cd", the word around offset 0 runs
    // from 0 to 4, with its two blanks.
    case Unit::kWord: return !IsSpace(text_[offset]) && IsSpace(text_[offset - 1]);
    case Unit::kSentence:
    case Unit::kLine:
    case Unit::kParagraph: return text_[offset - 1] == U'\n';
  }
  return true;
}

TextBoundaries::Piece TextBoundaries::Around(int offset, Unit unit) const {
  const int count = CharacterCount();
  if (offset < 0 || offset >= count)
    return {std::string(), std::max(0, std::min(offset, count)), std::max(0, std::min(offset, count))};
  int start = offset;
  while (!StartsPiece(start, unit)) --start;
  int end = offset + 1;
  while (!StartsPiece(end, unit)) ++end;
  return {Slice(start, end), start, end};
}

}  // namespace platform
