#pragma once

#include <string>
#include <string_view>

namespace platform {

// A label's text as the accessibility layer addresses it: by character (code point) offsets,
// in pieces of a given size around an offset.
class TextBoundaries {
 public:
  // The accessibility layer's granularities: character, word, sentence, line, paragraph.
  enum class Unit { kCharacter, kWord, kSentence, kLine, kParagraph };

  struct Piece {
    std::string text;  // UTF-8
    int start = 0;
    int end = 0;  // one past the last character
  };

  explicit TextBoundaries(std::string_view utf8);

  int CharacterCount() const { return static_cast<int>(text_.size()); }
  // Characters start .. end (end -1 or past the end: to the end), clipped to the text.
  std::string Slice(int start, int end) const;
  // The code point at `offset`, 0 outside the text.
  char32_t At(int offset) const;
  // The piece of `unit` that holds `offset`; an empty piece outside the text. A word runs to
  // the start of the next one (its blanks with it); a line or paragraph takes its "\n"; a text
  // has one sentence per line.
  Piece Around(int offset, Unit unit) const;

 private:
  bool StartsPiece(int offset, Unit unit) const;

  std::u32string text_;
};

}  // namespace platform
