/*
 * Measures and wraps UTF-8 by terminal columns. NextCharacter decodes one character, turning a
 * malformed byte into a one-byte U+FFFD, and CharacterWidth asks wcwidth in C.UTF-8 for its
 * columns; DisplayWidth and CutToWidth sum these. WrapText splits the text at '\n' and hands each
 * paragraph to WrapParagraph, which gets unbreakable pieces from PiecesOf and lays them greedily
 * into lines.
 */
#include "platform/text/TextColumns.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>

namespace platform {
namespace {

// One character of UTF-8 text: its code point and its bytes. Malformed bytes count as one
// character each, one column wide, so that nothing is lost or hidden.
struct Character {
  char32_t code = 0;
  std::size_t size = 1;
};

Character NextCharacter(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t size = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (size == 0 || at + size > text.size()) return {0xFFFD, 1};
  // The mask keeps the lead byte's payload bits: é (C3 A9) gives 0xC3 & 0x1F = 3, then 3 << 6 |
  // 0x29 = 0xE9.
  char32_t code = size == 1 ? lead : lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  return {code, size};
}

// The locale whose wcwidth is used: C.UTF-8 is built into the C library, so this works on
// machines that have generated no locale at all.
locale_t WidthLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

std::size_t CharacterWidth(char32_t code) {
  // Printable ASCII is one column and C0 controls none, without a locale switch.
  if (code < 0x7F) return code >= 0x20 ? 1 : 0;
  const locale_t locale = WidthLocale();
  // uselocale changes only this thread's locale and the previous one is restored; if C.UTF-8 could
  // not be made, wcwidth runs in the current locale. A width of -1 (not printable) counts as one
  // column.
  const locale_t previous = locale != nullptr ? uselocale(locale) : nullptr;
  const int width = wcwidth(static_cast<wchar_t>(code));
  if (previous != nullptr) uselocale(previous);
  return width < 0 ? 1 : static_cast<std::size_t>(width);
}

bool Blank(char32_t code) { return code == U' ' || code == U'\t' || code == 0x3000; }

// Punctuation that does not start a line, and that does not end one, in CJK text.
bool ClosingPunctuation(char32_t code) {
  static constexpr std::u32string_view kClosing = U"，。、；：！？）」』】》〉”’…,.;:!?)";
  return kClosing.find(code) != std::u32string_view::npos;
}
bool OpeningPunctuation(char32_t code) {
  static constexpr std::u32string_view kOpening = U"（「『【《〈“‘";
  return kOpening.find(code) != std::u32string_view::npos;
}

// A stretch of a paragraph that is never broken inside, and whether a blank comes before it.
struct Piece {
  std::string text;
  std::size_t width = 0;
  bool blankBefore = false;
};

std::vector<Piece> PiecesOf(std::string_view paragraph) {
  std::vector<Piece> pieces;
  bool blank = false;
  char32_t previous = 0;
  std::size_t previousWidth = 0;
  for (std::size_t at = 0; at < paragraph.size();) {
    const Character c = NextCharacter(paragraph, at);
    const std::string_view bytes = paragraph.substr(at, c.size);
    at += c.size;
    if (Blank(c.code)) {
      blank = true;
      continue;
    }
    const std::size_t width = CharacterWidth(c.code);
    // A break falls on either side of a wide character, unless the new character is closing
    // punctuation, the previous one opening punctuation, or the new one has no width (a combining
    // mark stays with its base): "你好，世界" gives 你 | 好， | 世 | 界.
    const bool wideBreak = (width == 2 || previousWidth == 2) && !ClosingPunctuation(c.code) &&
                           !OpeningPunctuation(previous) && width != 0;
    // The first piece never gets blankBefore, so leading blanks are dropped.
    if (pieces.empty() || blank || wideBreak) pieces.push_back({{}, 0, blank && !pieces.empty()});
    pieces.back().text += bytes;
    pieces.back().width += width;
    blank = false;
    previous = c.code;
    // A zero-width character leaves previousWidth at its base's width.
    if (width != 0) previousWidth = width;
  }
  return pieces;
}

void WrapParagraph(std::string_view paragraph, std::size_t width, std::vector<std::string>& lines) {
  std::string line;
  std::size_t lineWidth = 0;
  const auto endLine = [&] {
    lines.push_back(std::move(line));
    line.clear();
    lineWidth = 0;
  };
  for (Piece& piece : PiecesOf(paragraph)) {
    const std::size_t gap = lineWidth > 0 && piece.blankBefore ? 1 : 0;
    // A piece moves to a new line when it and its one-column gap would overflow; at the start of a
    // line the gap is dropped.
    if (lineWidth > 0 && lineWidth + gap + piece.width > width) endLine();
    if (lineWidth > 0 && gap > 0) {
      line += ' ';
      lineWidth += 1;
    }
    std::string_view rest = piece.text;
    while (lineWidth + DisplayWidth(rest) > width) {
      std::string_view head = CutToWidth(rest, width - lineWidth);
      // When not even one character fits on an empty line, one is taken anyway so the loop moves
      // on. With width 4 and piece abcdefghij: lines abcd and efgh, and ij stays for the next
      // piece.
      if (head.empty() && lineWidth == 0) head = rest.substr(0, NextCharacter(rest, 0).size);
      line += head;
      rest.remove_prefix(head.size());
      endLine();
    }
    line += rest;
    lineWidth += DisplayWidth(rest);
  }
  // Flushes the last line; an empty or all-blank paragraph adds none.
  if (lineWidth > 0 || !line.empty()) endLine();
}

}  // namespace

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Character c = NextCharacter(utf8, at);
    width += CharacterWidth(c.code);
    at += c.size;
  }
  return width;
}

// CutToWidth("你好", 3) is "你", since 好 would take columns 3 and 4.
std::string_view CutToWidth(std::string_view utf8, std::size_t width) {
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const Character c = NextCharacter(utf8, at);
    const std::size_t w = CharacterWidth(c.code);
    if (used + w > width) break;
    used += w;
    at += c.size;
  }
  return utf8.substr(0, at);
}

std::vector<std::string> WrapText(std::string_view utf8, std::size_t width) {
  // At least two columns, so a wide character always fits on a line.
  width = std::max<std::size_t>(width, 2);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= utf8.size()) {
    const std::size_t end = std::min(utf8.find('\n', start), utf8.size());
    std::string_view paragraph = utf8.substr(start, end - start);
    // A "\r\n" line end loses its '\r'; text ending in '\n' yields a last, empty paragraph that
    // adds no line.
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    WrapParagraph(paragraph, width, lines);
    if (end == utf8.size()) break;
    start = end + 1;
  }
  return lines;
}

std::string TermAndText(std::string_view term, std::string_view text, std::size_t column, std::size_t width) {
  const std::size_t termWidth = DisplayWidth(term);
  // The term needs two columns of space before the text: with column 10, "--yes" (5 columns)
  // shares its first line, padded by 5 spaces, while a 9-column term goes on its own line. The
  // text gets width - column columns when that is more than 20, else 20.
  const bool ownLine = termWidth + 2 > column;
  std::string entry(term);
  if (ownLine) entry += '\n';
  bool first = !ownLine;
  for (const std::string& line : WrapText(text, width > column + 20 ? width - column : 20)) {
    entry += std::string(first ? column - termWidth : column, ' ') + line + '\n';
    first = false;
  }
  // Empty text still ends the term's line with a newline.
  if (first) entry += '\n';
  return entry;
}

}  // namespace platform
