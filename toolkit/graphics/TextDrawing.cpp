/*
 * Lays out UTF-16 text inside a rectangle and either blends its glyphs onto a surface or only
 * measures it. The text is turned into code points and split into paragraphs. Under the font cache
 * lock, each paragraph is shaped into glyph pointers with running advance sums in 1/64 pixel, then
 * wrapped greedily and cut with dots as the flags ask. DrawText aligns each line and blends every
 * glyph within a clip. MeasureTextLines and MeasureText reuse LayOut, BlockTop and LineLeft, so
 * measured rectangles match the drawn ones.
 */
#include "toolkit/graphics/TextDrawing.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text/TextEncoding.h"
#include "toolkit/graphics/FontCache.h"

namespace platform {
namespace {

constexpr char32_t kEllipsis[] = U"...";

// One laid-out line: glyphs with their pen positions (1/64 pixel) from the line's start.
struct Line {
  std::vector<const Glyph*> glyphs;
  std::vector<long> pens;
  long width = 0;  // 1/64 pixel

  // Rounds up to whole pixels: a width of 130 gives (130 + 63) / 64 = 3.
  int PixelWidth() const { return static_cast<int>((width + 63) / 64); }
};

bool IsSpace(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// Chinese and Japanese text has no spaces; a line may break between any two of its characters.
bool IsIdeographic(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Closing punctuation stays with the character before it.
bool MustNotStartLine(char32_t c) {
  static constexpr char32_t kClosing[] = U"，。、！？：；）」』】》〉”’,.!?:;)]}";
  return std::char_traits<char32_t>::find(kClosing, std::size(kClosing) - 1, c) != nullptr;
}

bool IsBreakBefore(const std::u32string& text, std::size_t i) {
  // There is no break before the first character, a space or closing punctuation. Otherwise a
  // break follows a space or sits beside an ideograph: in "a b" there is a break before index 2.
  if (i == 0 || i >= text.size() || IsSpace(text[i]) || MustNotStartLine(text[i])) return false;
  return IsSpace(text[i - 1]) || IsIdeographic(text[i - 1]) || IsIdeographic(text[i]);
}

// Splits the text into paragraphs at CR LF, lone LF and lone CR; single-line text is one
// paragraph with its line break characters left out.
std::vector<std::u32string> SplitParagraphs(const std::u32string& text, bool singleLine) {
  // Starts with one empty paragraph, so empty text gives one empty paragraph and a trailing line
  // break gives a trailing empty one.
  std::vector<std::u32string> paragraphs(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c != U'\r' && c != U'\n') {
      paragraphs.back().push_back(c);
      continue;
    }
    if (singleLine) continue;
    // CR LF counts as one break, so "a\r\nb" gives "a" and "b" rather than an empty paragraph
    // between them.
    if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    paragraphs.emplace_back();
  }
  return paragraphs;
}

// Everything the layout needs from the font, fetched under the cache lock.
struct ShapedText {
  std::vector<const Glyph*> glyphs;
  // Holds text.size() + 1 entries, so the width of characters [b, e) is prefix[e] - prefix[b].
  std::vector<long> prefix;  // prefix[i] = advance of characters 0..i-1, 1/64 pixel
};

ShapedText Shape(const std::u32string& text, const FontData& font) {
  ShapedText shaped;
  shaped.prefix.push_back(0);
  for (char32_t c : text) {
    // Control characters (tabs included) take no room, as they draw nothing meaningful here.
    const Glyph* glyph = c < 0x20 ? nullptr : font.GlyphFor(c);
    shaped.glyphs.push_back(glyph);
    // A null glyph, from a control character or from GlyphFor, adds no advance.
    shaped.prefix.push_back(shaped.prefix.back() + (glyph ? glyph->advance : 0));
  }
  return shaped;
}

Line MakeLine(const ShapedText& shaped, std::size_t begin, std::size_t end) {
  Line line;
  for (std::size_t i = begin; i < end; ++i) {
    line.glyphs.push_back(shaped.glyphs[i]);
    // Pens are measured from the line's first glyph, so each line starts at pen 0.
    line.pens.push_back(shaped.prefix[i] - shaped.prefix[begin]);
  }
  line.width = shaped.prefix[end] - shaped.prefix[begin];
  return line;
}

std::size_t TrimEnd(const std::u32string& text, std::size_t begin, std::size_t end) {
  while (end > begin && IsSpace(text[end - 1])) --end;
  return end;
}

// Greedy wrapping: each line takes as many words as fit; a word wider than the line stays whole.
void WrapParagraph(const std::u32string& text, const ShapedText& shaped, long maxWidth, std::vector<Line>& lines) {
  const auto width = [&](std::size_t b, std::size_t e) { return shaped.prefix[e] - shaped.prefix[b]; };
  std::size_t begin = 0;
  // do-while, so an empty paragraph still yields one empty line.
  do {
    std::size_t end = text.size();
    std::size_t next = text.size();
    // A break is searched for only when the rest of the paragraph, without trailing spaces, is too
    // wide. Otherwise the whole rest becomes one line and next reaches the end.
    if (width(begin, TrimEnd(text, begin, text.size())) > maxWidth) {
      std::size_t fitting = 0;
      std::size_t first = 0;
      for (std::size_t i = begin + 1; i < text.size(); ++i) {
        if (!IsBreakBefore(text, i)) continue;
        // Remembers the first break opportunity, which is used when even the first word is too
        // wide, so that word stays whole.
        if (first == 0) first = i;
        // With 5-pixel characters and a 20-pixel limit on "aa bb cc", the break at 3 fits (10 px)
        // and the break at 6 does not (25 px), so the line is "aa" and the next begins at 3.
        if (width(begin, TrimEnd(text, begin, i)) > maxWidth) break;
        fitting = i;
      }
      // chosen is 0 only when the rest has no break opportunity; end and next then keep the whole
      // rest on this line.
      const std::size_t chosen = fitting != 0 ? fitting : first;
      if (chosen != 0) {
        end = TrimEnd(text, begin, chosen);
        // IsBreakBefore never returns true before a space, so the next line starts on a visible
        // character.
        next = chosen;
      }
    }
    lines.push_back(MakeLine(shaped, begin, end));
    begin = next;
  } while (begin < text.size());
}

// Where the pen stands after the first `count` glyphs of the line.
long PenAfter(const Line& line, std::size_t count) {
  // The pen after the last kept glyph is its position plus its advance; a null glyph adds nothing.
  if (count == 0) return 0;
  const Glyph* last = line.glyphs[count - 1];
  return line.pens[count - 1] + (last ? last->advance : 0);
}

// Cuts a line that is too wide and ends it in "...", keeping the result within maxWidth.
void Ellipsize(Line& line, const FontData& font, long maxWidth) {
  if (line.width <= maxWidth) return;
  std::vector<const Glyph*> dots;
  long dotsWidth = 0;
  for (char32_t c : std::u32string_view(kEllipsis)) {
    const Glyph* glyph = font.GlyphFor(c);
    dots.push_back(glyph);
    dotsWidth += glyph ? glyph->advance : 0;
  }
  std::size_t keep = line.glyphs.size();
  while (keep > 0 && PenAfter(line, keep) + dotsWidth > maxWidth) --keep;
  long pen = PenAfter(line, keep);
  line.glyphs.resize(keep);
  line.pens.resize(keep);
  for (const Glyph* dot : dots) {
    line.glyphs.push_back(dot);
    // The dots follow on from where the last kept glyph ends.
    line.pens.push_back(pen);
    pen += dot ? dot->advance : 0;
  }
  line.width = pen;
}

struct Layout {
  std::vector<Line> lines;
  int cellHeight = 0;
  int ascent = 0;
};

Layout LayOut(std::u16string_view text, const Rect& rect, std::uint32_t format, const FontData& font) {
  Layout layout;
  layout.cellHeight = font.cellHeight;
  layout.ascent = font.ascent;
  const bool singleLine = (format & DT_SINGLELINE) != 0;
  // The limit is in 1/64 pixel to match the glyph advances; a negative rectangle width counts as
  // 0.
  const long maxWidth = static_cast<long>(std::max(rect.Width(), 0)) * 64;
  // The lock is held across every GlyphFor call, both in Shape and in Ellipsize.
  auto lock = FontCache::Instance().Lock();
  for (const std::u32string& paragraph : SplitParagraphs(ToCodePoints(text), singleLine)) {
    const ShapedText shaped = Shape(paragraph, font);
    // Wrapping happens only for multi-line text with DT_WORDBREAK; otherwise each paragraph is one
    // line, however wide.
    if (!singleLine && (format & DT_WORDBREAK) != 0) {
      WrapParagraph(paragraph, shaped, maxWidth, layout.lines);
    } else {
      layout.lines.push_back(MakeLine(shaped, 0, paragraph.size()));
    }
  }
  if ((format & DT_WORD_ELLIPSIS) != 0) {
    for (Line& line : layout.lines) Ellipsize(line, font, maxWidth);
  }
  return layout;
}

int BlockTop(const Layout& layout, const Rect& rect, std::uint32_t format) {
  if ((format & DT_SINGLELINE) == 0) return rect.top;
  // With a rectangle 20 high and a 14-pixel cell, the line starts 3 pixels below rect.top.
  if ((format & DT_VCENTER) != 0) return rect.top + (rect.Height() - layout.cellHeight) / 2;
  if ((format & DT_BOTTOM) != 0) return rect.bottom - layout.cellHeight;
  return rect.top;
}

int LineLeft(const Line& line, const Rect& rect, std::uint32_t format) {
  // When a line is wider than the rectangle, centring places it left of rect.left by half the
  // excess.
  if ((format & DT_CENTER) != 0) return rect.left + (rect.Width() - line.PixelWidth()) / 2;
  if ((format & DT_RIGHT) != 0) return rect.right - line.PixelWidth();
  return rect.left;
}

// Blends one glyph's coverage in `pixel` colour at (x, y) (surface coordinates), within `clip`.
void BlendGlyph(Surface& surface, const Glyph& glyph, int x, int y, const Rect& clip, std::uint32_t pixel) {
  const Rect area = Rect{x, y, x + glyph.width, y + glyph.height}.Intersect(clip);
  const std::uint32_t r = (pixel >> 16) & 0xFF;
  const std::uint32_t g = (pixel >> 8) & 0xFF;
  const std::uint32_t b = pixel & 0xFF;
  for (int row = area.top; row < area.bottom; ++row) {
    // Offset so that coverage[column] reads glyph column column - x, letting the loop index in
    // surface coordinates.
    const std::uint8_t* coverage = glyph.coverage.data() + static_cast<std::size_t>(row - y) * glyph.width - x;
    std::uint32_t* out = surface.Row(row);
    for (int column = area.left; column < area.right; ++column) {
      const std::uint32_t a = coverage[column];
      // Uncovered pixels are left alone and fully covered ones are replaced, which skips the
      // arithmetic.
      if (a == 0) continue;
      if (a == 255) {
        out[column] = pixel;
        continue;
      }
      const std::uint32_t d = out[column];
      // Rounded blend: with a = 128, src 255 and dst 0, the result is (32640 + 127) / 255 = 128.
      const auto mix = [a](std::uint32_t src, std::uint32_t dst) { return (src * a + dst * (255 - a) + 127) / 255; };
      out[column] = (mix(r, (d >> 16) & 0xFF) << 16) | (mix(g, (d >> 8) & 0xFF) << 8) | mix(b, d & 0xFF);
    }
  }
}

}  // namespace

int DrawText(const Canvas& canvas, std::u16string_view text, Rect rect, std::uint32_t format, const Font& font,
             ColorRef color) {
  if (text.empty()) return 0;
  // At scale 2 the rectangle is doubled, the font is scaled to match, and the device height of 28
  // is returned as 14.
  if (canvas.scale != 1) {
    // Laid out and rendered at the surface's density, with the font at scale times its size.
    const int s = canvas.scale;
    const Canvas device{canvas.surface, canvas.origin, canvas.clip, 1};
    const Rect scaled{rect.left * s, rect.top * s, rect.right * s, rect.bottom * s};
    return DrawText(device, text, scaled, format, font.Scaled(s), color) / s;
  }
  const FontData& data = font.Data();
  const Layout layout = LayOut(text, rect, format, data);
  // The height is computed before the surface check, so a canvas with no surface only measures.
  const int height = static_cast<int>(layout.lines.size()) * layout.cellHeight;
  if (canvas.surface == nullptr) return height;

  // Both choices are limited to the surface bounds; BlendGlyph relies on that when it indexes
  // rows.
  const Rect clip = (format & DT_NOCLIP) != 0 ? canvas.clip.Intersect(canvas.surface->Bounds())
                                              : canvas.ToSurface(rect).Intersect(canvas.surface->Bounds());
  const std::uint32_t pixel = PixelOf(color);
  int top = BlockTop(layout, rect, format) + canvas.origin.y;
  for (const Line& line : layout.lines) {
    const int left = LineLeft(line, rect, format) + canvas.origin.x;
    const int baseline = top + layout.ascent;
    for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
      const Glyph* glyph = line.glyphs[i];
      if (glyph == nullptr || glyph->coverage.empty()) continue;
      // The pen is rounded to the nearest pixel: 96 / 64 gives (96 + 32) / 64 = 2.
      const int penX = left + static_cast<int>((line.pens[i] + 32) / 64);
      BlendGlyph(*canvas.surface, *glyph, penX + glyph->left, baseline - glyph->top, clip, pixel);
    }
    top += layout.cellHeight;
  }
  return height;
}

std::vector<Rect> MeasureTextLines(std::u16string_view text, Rect rect, std::uint32_t format, const Font& font) {
  if (text.empty()) return {};
  const Layout layout = LayOut(text, rect, format, font.Data());
  std::vector<Rect> lines;
  int top = BlockTop(layout, rect, format);
  for (const Line& line : layout.lines) {
    const int left = LineLeft(line, rect, format);
    lines.push_back(Rect{left, top, left + line.PixelWidth(), top + layout.cellHeight});
    top += layout.cellHeight;
  }
  return lines;
}

Rect MeasureText(std::u16string_view text, Rect rect, std::uint32_t format, const Font& font) {
  const std::vector<Rect> lines = MeasureTextLines(text, rect, format, font);
  // Empty text measures as a zero-size rectangle at the rectangle's top-left.
  if (lines.empty()) return {rect.left, rect.top, rect.left, rect.top};
  int widest = 0;
  for (const Rect& line : lines) widest = std::max(widest, line.Width());
  int left = rect.left;
  // The block is aligned by its widest line, with the same formula LineLeft uses for each line.
  if ((format & DT_CENTER) != 0)
    left = rect.left + (rect.Width() - widest) / 2;
  else if ((format & DT_RIGHT) != 0)
    left = rect.right - widest;
  return {left, lines.front().top, left + widest, lines.back().bottom};
}

}  // namespace platform
