#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/graphics/Font.h"
#include "toolkit/graphics/Geometry.h"

// One text as a screen paints it: what, into which rectangle (client coordinates), how.
struct TextSlotDrawing {
  const char* slot = "";  // "heading", "status", "message" or "body"
  std::u16string text;
  platform::Rect rect;
  std::uint32_t format = 0;
  platform::Font font;
  platform::ColorRef color = 0;
};

// One painted text with the place each of its lines needs: as wide as the line would be without
// ellipsis, one cell high. A line outside `rect` means the text is cut.
struct PlacedText {
  std::string slot;
  std::u16string text;
  platform::Rect rect;
  std::vector<platform::Rect> lines;
  std::uint32_t format = 0;  // as painted, without the ellipsis
  platform::Font font;
};

// The lines of `text` as a screen of `scale` paints it into `rect` (window pixels): laid out at the
// surface's density with the font at `scale` times its size, whose lines are not exactly `scale`
// times as long, and given back in window pixels, rounded outwards.
std::vector<platform::Rect> MeasureLinesAsPainted(std::u16string_view text, const platform::Rect& rect,
                                                  std::uint32_t format, const platform::Font& font, int scale);

// Where a screen's texts and its usable buttons are (client coordinates), for checking that every
// text fits its rectangle and keeps clear of the buttons, whatever font the system resolved.
struct ScreenLayout {
  platform::Rect client;
  std::vector<PlacedText> texts;
  std::vector<platform::Rect> buttons;
};
