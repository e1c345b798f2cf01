/*
 * Font is a thin handle over FontData shared from the process-wide FontCache. Each factory hands
 * the cache the face name in both UTF-8 and UTF-16, converting whichever one it lacks. Every
 * metric accessor goes through Data, which substitutes the cache's default font for a null handle.
 */
#include "toolkit/graphics/Font.h"

#include "platform/text/TextEncoding.h"
#include "toolkit/graphics/FontCache.h"

namespace platform {

Font Font::Create(int height, int weight, std::u16string_view face) {
  return Font(FontCache::Instance().Get(height, weight, ToUtf8(face), face));
}

Font Font::Create(int height, int weight, std::string_view faceUtf8) {
  return Font(FontCache::Instance().Get(height, weight, std::string(faceUtf8), FromUtf8(faceUtf8)));
}

Font Font::Scaled(int factor) const {
  const FontData& data = Data();
  // Scales requestedHeight, the height the cache stored after clamping, so an em height keeps its
  // sign: -12 at factor 2 becomes -24.
  return Font(FontCache::Instance().Get(data.requestedHeight * factor, data.weight, ToUtf8(data.face), data.face));
}

const FontData& Font::Data() const { return data_ ? *data_ : *FontCache::Instance().Default(); }

int Font::CellHeight() const { return Data().cellHeight; }
int Font::Ascent() const { return Data().ascent; }
int Font::Weight() const { return Data().weight; }
std::u16string Font::Face() const { return Data().face; }
std::string Font::ResolvedFamily() const { return Data().resolvedFamily; }
std::string Font::ResolvedFile() const { return Data().resolvedFile; }

bool AddFontConfiguration(std::string_view xml) { return FontCache::Instance().AddConfiguration(xml); }

}  // namespace platform
