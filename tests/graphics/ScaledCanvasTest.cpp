#include <gtest/gtest.h>

#include "toolkit/graphics/Graphics.h"
#include "toolkit/graphics/TextDrawing.h"

namespace platform {
namespace {

constexpr std::uint32_t kGround = 0x000A131C;

Canvas Scaled(Surface& surface, int scale) { return Canvas{&surface, {0, 0}, surface.Bounds(), scale}; }

// On a canvas of scale 2, text is laid out and rendered from the font at twice its size: the same
// pixels as the doubled font drawn into the doubled rectangle, not an enlarged small rendering.
TEST(ScaledCanvas, TextIsRenderedAtTwiceThePixelSize) {
  const Font font = Font::Create(16, 300, u"VORLAN DIN Pro-Light");
  const std::u16string text = u"Please restart the application\nand try again. \u56fa\u4ef6";
  Surface scaled(400, 200, kGround), reference(400, 200, kGround);
  const int height = DrawText(Scaled(scaled, 2), text, Rect{5, 5, 195, 95}, 0, font, 0xFFFFFF);
  DrawText(Canvas::Whole(reference), text, Rect{10, 10, 390, 190}, 0, Font::Create(32, 300, u"VORLAN DIN Pro-Light"),
           0xFFFFFF);
  EXPECT_EQ(height, 2 * font.CellHeight());
  EXPECT_EQ(scaled.Pixels(), reference.Pixels());
}

// Bitmaps copied onto a scale-2 canvas are filtered: inside each colour area the colour is exact,
// at the border between two areas the colours are mixed, and nothing outside the copied region of
// the source bleeds in. A key colour is never drawn and never mixed.
TEST(ScaledCanvas, BitmapsAreScaledSmoothlyWithinTheirRegion) {
  Surface source(6, 2, 0x000000);
  source.Fill(Rect{3, 0, 6, 2}, 0xFFFFFF);
  Surface target(12, 4, kGround);
  Copy(Scaled(target, 2), 0, 0, 4, 2, source, 0, 0);  // columns 0..3: black, black, black, white
  EXPECT_EQ(target.Pixel(0, 0), 0x000000u);
  EXPECT_EQ(target.Pixel(7, 3), 0xFFFFFFu);         // the last source column, not beyond it
  const std::uint32_t border = target.Pixel(5, 1);  // between source columns 2 and 3
  EXPECT_NE(border, 0x000000u);
  EXPECT_NE(border, 0xFFFFFFu);
  EXPECT_EQ(target.Pixel(8, 0), kGround);  // outside the copy

  Surface keyed(3, 1, 0xFF00FF);
  keyed.SetPixel(0, 0, 0x000000);
  Surface out(6, 2, kGround);
  CopyColorKeyed(Scaled(out, 2), 0, 0, 3, 1, keyed, 0, 0, 3, 1);
  EXPECT_EQ(out.Pixel(0, 0), 0x000000u);
  EXPECT_EQ(out.Pixel(1, 0), 0x000000u);  // its neighbour is the key: not mixed in
  EXPECT_EQ(out.Pixel(3, 1), kGround);
}

}  // namespace
}  // namespace platform
