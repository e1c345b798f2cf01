#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TemporaryFolder.h"
#include "toolkit/graphics/FontCache.h"

namespace platform {
namespace {

// An 8-pixel bitmap font with one 1-bit glyph, "A" drawn as a hollow box: the kind of face (or
// embedded strike) that has no outline to render.
constexpr char kBoxFont[] = R"(STARTFONT 2.1
FONT -fixture-box-medium-r-normal--8-80-75-75-c-80-iso10646-1
SIZE 8 75 75
FONTBOUNDINGBOX 8 8 0 0
STARTPROPERTIES 5
PIXEL_SIZE 8
FONT_ASCENT 8
FONT_DESCENT 0
CHARSET_REGISTRY "ISO10646"
CHARSET_ENCODING "1"
ENDPROPERTIES
CHARS 1
STARTCHAR A
ENCODING 65
SWIDTH 1000 0
DWIDTH 8 0
BBX 8 8 0 0
BITMAP
FF
81
81
81
81
81
81
FF
ENDCHAR
ENDFONT
)";

std::string WriteBoxFont(const testsupport::TemporaryFolder& folder) {
  const auto path = std::filesystem::path(folder.Path()) / "box-font.bdf";
  std::ofstream(path) << kBoxFont;
  return path.string();
}

bool OnlyFullOrNone(const Glyph& glyph) {
  return std::all_of(glyph.coverage.begin(), glyph.coverage.end(), [](std::uint8_t c) { return c == 0 || c == 255; });
}

// Asked for at its own size or another, a 1-bit strike comes out as coverage: every set bit
// fully covered, every clear bit empty.
TEST(GlyphRendering, OneBitStrikeBecomesCoverage) {
  const testsupport::TemporaryFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string file = WriteBoxFont(folder);
  for (const long pixels : {8L, 13L}) {
    SCOPED_TRACE(pixels);
    auto lock = FontCache::Instance().Lock();
    FaceInstance* face = FontCache::Instance().OpenFace(file, 0, pixels * 64, false);
    ASSERT_NE(face, nullptr);
    const Glyph* glyph = face->GlyphForCharacter(U'A');
    ASSERT_EQ(glyph->width, 8);
    ASSERT_EQ(glyph->height, 8);
    EXPECT_EQ(glyph->advance, 8 * 64);
    EXPECT_EQ(glyph->top, 8);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool edge = x == 0 || x == 7 || y == 0 || y == 7;
        EXPECT_EQ(glyph->coverage[static_cast<std::size_t>(y) * 8 + x], edge ? 255 : 0) << x << "," << y;
      }
    }
  }
}

// fontconfig's antialias answer decides how outlines are rendered: off gives two-level glyphs
// (as a desktop's "sharp" set-up asks), on gives intermediate coverage at the edges.
TEST(GlyphRendering, FollowsFontconfigAntialiasAnswer) {
  ASSERT_TRUE(AddFontConfiguration(R"(<?xml version="1.0"?>
<fontconfig>
  <match target="font">
    <test name="family"><string>DejaVu Sans Mono</string></test>
    <edit name="antialias" mode="assign"><bool>false</bool></edit>
  </match>
</fontconfig>
)"));
  const Font sharp = Font::Create(24, 400, "DejaVu Sans Mono");
  const Font smooth = Font::Create(24, 400, "DejaVu Sans");
  if (sharp.ResolvedFamily() != "DejaVu Sans Mono" || smooth.ResolvedFamily() != "DejaVu Sans") {
    GTEST_SKIP() << "the DejaVu fonts are not installed";
  }
  auto lock = FontCache::Instance().Lock();
  const Glyph* sharpGlyph = sharp.Data().GlyphFor(U'a');
  const Glyph* smoothGlyph = smooth.Data().GlyphFor(U'a');
  ASSERT_FALSE(sharpGlyph->coverage.empty());
  ASSERT_FALSE(smoothGlyph->coverage.empty());
  EXPECT_TRUE(OnlyFullOrNone(*sharpGlyph));
  EXPECT_TRUE(std::count(sharpGlyph->coverage.begin(), sharpGlyph->coverage.end(), 255) > 0);
  EXPECT_FALSE(OnlyFullOrNone(*smoothGlyph));
}

}  // namespace
}  // namespace platform
