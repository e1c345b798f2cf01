/*
 * Measures text lines at an enlarged scale and maps them back to window pixels, rounding outwards
 * so each line's box covers what is painted.
 */
#include "ui/dialogs/ScreenLayout.h"

#include <algorithm>

#include "toolkit/graphics/TextDrawing.h"

using platform::Rect;

std::vector<Rect> MeasureLinesAsPainted(std::u16string_view text, const Rect& rect, std::uint32_t format,
                                        const platform::Font& font, int scale) {
  scale = std::max(scale, 1);
  // Floor and ceiling division that holds for negative values too: with scale 2, down(-3) is -2
  // and up(201) is 101.
  const auto down = [scale](int v) { return v >= 0 ? v / scale : -((-v + scale - 1) / scale); };
  const auto up = [scale](int v) { return v >= 0 ? (v + scale - 1) / scale : -((-v) / scale); };
  const Rect scaled{rect.left * scale, rect.top * scale, rect.right * scale, rect.bottom * scale};
  std::vector<Rect> lines = platform::MeasureTextLines(text, scaled, format, font.Scaled(scale));
  for (Rect& line : lines) line = Rect{down(line.left), down(line.top), up(line.right), up(line.bottom)};
  return lines;
}
