#include "toolkit/graphics/FontCache.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr int kDefaultCellHeight = 16;
constexpr int kNormalWeight = 400;
constexpr int kEmboldenFromWeight = 600;
constexpr const char* kSansFamily = "sans-serif";

std::string StringOf(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || value == nullptr) return {};
  return reinterpret_cast<const char*>(value);
}

int IntegerOf(FcPattern* pattern, const char* object, int fallback) {
  int value = fallback;
  FcPatternGetInteger(pattern, object, 0, &value);
  return value;
}

bool BoolOf(FcPattern* pattern, const char* object, bool fallback) {
  FcBool value = fallback ? FcTrue : FcFalse;
  FcPatternGetBool(pattern, object, 0, &value);
  return value == FcTrue;
}

// fontconfig's answers for drawing `font` as `request` asks: rules that test the font (a family's
// "sharp" set-up at small pixel sizes, for example) apply only to the prepared pattern.
GlyphRendering RenderingOf(FcPattern* request, FcPattern* font) {
  const FontPattern prepared(FcFontRenderPrepare(nullptr, request, font));
  if (!prepared) return {};
  return GlyphRendering{BoolOf(prepared.get(), FC_ANTIALIAS, true), BoolOf(prepared.get(), FC_EMBEDDED_BITMAP, true)};
}

// The face's cell, in font units: what the classic API calls ascent + descent. The OS/2 table's
// Windows metrics define it where present; the horizontal header otherwise.
struct CellMetrics {
  long ascent = 0;
  long descent = 0;
};

CellMetrics CellOf(FT_Face face) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    return {os2->usWinAscent, os2->usWinDescent};
  }
  if (face->ascender - face->descender > 0) return {face->ascender, -face->descender};
  return {face->units_per_EM, 0};
}

// A face with only bitmap strikes cannot be scaled: it takes the strike nearest the size.
bool SizeFace(FT_Face face, long emSize) {
  if (FT_Set_Char_Size(face, 0, emSize, 72, 72) == 0) return true;
  if (face->num_fixed_sizes <= 0) return false;
  int nearest = 0;
  for (int i = 1; i < face->num_fixed_sizes; ++i) {
    if (std::labs(face->available_sizes[i].y_ppem - emSize) <
        std::labs(face->available_sizes[nearest].y_ppem - emSize)) {
      nearest = i;
    }
  }
  return FT_Select_Size(face, nearest) == 0;
}

// A bitmap FreeType converted for us, released with it.
class ConvertedBitmap {
 public:
  explicit ConvertedBitmap(FT_Library library) : library_(library) { FT_Bitmap_Init(&bitmap_); }
  ~ConvertedBitmap() { FT_Bitmap_Done(library_, &bitmap_); }
  ConvertedBitmap(const ConvertedBitmap&) = delete;
  ConvertedBitmap& operator=(const ConvertedBitmap&) = delete;

  FT_Bitmap* operator->() { return &bitmap_; }
  FT_Bitmap& get() { return bitmap_; }

 private:
  FT_Library library_;
  FT_Bitmap bitmap_;
};

// Copies an 8-bit bitmap of `levels` grey levels into `glyph` as coverage 0 to 255.
void CopyCoverage(const FT_Bitmap& bitmap, int levels, Glyph& glyph) {
  glyph.width = static_cast<int>(bitmap.width);
  glyph.height = static_cast<int>(bitmap.rows);
  glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * glyph.height);
  const int top = std::max(levels - 1, 1);
  for (int y = 0; y < glyph.height; ++y) {
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    std::uint8_t* into = glyph.coverage.data() + static_cast<std::size_t>(y) * glyph.width;
    if (levels == 256) {
      std::memcpy(into, row, static_cast<std::size_t>(glyph.width));
      continue;
    }
    for (int x = 0; x < glyph.width; ++x)
      into[x] = static_cast<std::uint8_t>(std::min(row[x], static_cast<unsigned char>(top)) * 255 / top);
  }
}

}  // namespace

// Libraries that keep state for the whole process, which the leak checker reports as lost:
// fontconfig links its patterns, character sets and configuration through offsets instead of
// pointers, so the checker cannot see that the cache still reaches them; the system bus library
// keeps a buffer that SDL's video start-up makes it allocate. A program has one such function, and
// every program that draws text links this file, so the list lives here (scripts/lsan.supp holds
// the same for runs that set LSAN_OPTIONS).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

bool FaceInstance::HasCharacter(char32_t c) const { return FT_Get_Char_Index(face_.get(), c) != 0; }

const Glyph* FaceInstance::GlyphForCharacter(char32_t c) { return GlyphAt(FT_Get_Char_Index(face_.get(), c)); }

const Glyph* FaceInstance::GlyphAt(unsigned index) {
  auto& slot = glyphs_[index];
  if (slot) return slot.get();
  slot = std::make_unique<Glyph>();
  if (Load(index)) Render(*slot);
  return slot.get();
}

// Loads the glyph as fontconfig asked; a face whose glyph exists only as a bitmap strike gives
// the bitmap even where embedded bitmaps were declined, because drawing nothing is worse.
bool FaceInstance::Load(unsigned index) {
  const FT_Int32 target = rendering_.antialias ? FT_LOAD_TARGET_LIGHT : FT_LOAD_TARGET_MONO;
  if (!rendering_.embeddedBitmaps && FT_Load_Glyph(face_.get(), index, FT_LOAD_NO_BITMAP | target) == 0) return true;
  return FT_Load_Glyph(face_.get(), index, FT_LOAD_DEFAULT | target) == 0;
}

void FaceInstance::Render(Glyph& glyph) {
  FT_GlyphSlot loaded = face_->glyph;
  if (embolden_) FT_GlyphSlot_Embolden(loaded);
  glyph.advance = static_cast<int>(loaded->advance.x);
  if (FT_Render_Glyph(loaded, rendering_.antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return;
  glyph.left = loaded->bitmap_left;
  glyph.top = loaded->bitmap_top;
  const FT_Bitmap& bitmap = loaded->bitmap;
  if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
    CopyCoverage(bitmap, bitmap.num_grays, glyph);
    return;
  }
  // 1-bit strikes, 2- and 4-bit grey and colour bitmaps: FreeType turns each into one byte per
  // pixel with its number of levels.
  ConvertedBitmap converted(loaded->library);
  if (FT_Bitmap_Convert(loaded->library, &bitmap, &converted.get(), 1) != 0) return;
  CopyCoverage(converted.get(), converted->num_grays, glyph);
}

FaceInstance* FontData::FallbackFor(char32_t c) const {
  if (!fallbacksSorted) {
    fallbacksSorted = true;
    FcResult result = FcResultNoMatch;
    fallbacks.reset(FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result));
  }
  for (int i = 0; fallbacks && i < fallbacks->nfont; ++i) {
    FcPattern* candidate = fallbacks->fonts[i];
    FcCharSet* characters = nullptr;
    if (FcPatternGetCharSet(candidate, FC_CHARSET, 0, &characters) != FcResultMatch) continue;
    if (!FcCharSetHasChar(characters, c)) continue;
    const bool embolden =
        weight >= kEmboldenFromWeight && IntegerOf(candidate, FC_WEIGHT, FC_WEIGHT_REGULAR) < FC_WEIGHT_DEMIBOLD;
    FaceInstance* found =
        FontCache::Instance().OpenFace(StringOf(candidate, FC_FILE), IntegerOf(candidate, FC_INDEX, 0), emSize,
                                       embolden, RenderingOf(pattern.get(), candidate));
    if (found != nullptr && found->HasCharacter(c)) return found;
  }
  return nullptr;
}

const Glyph* FontData::GlyphFor(char32_t c) const {
  const Glyph** cached = c < ascii.size() ? &ascii[c] : &others[c];
  if (*cached != nullptr) return *cached;
  if (primary == nullptr) return nullptr;

  FaceInstance* source = primary;
  if (!primary->HasCharacter(c)) {
    if (FaceInstance* fallback = FallbackFor(c)) source = fallback;
  }
  *cached = source->GlyphForCharacter(c);
  return *cached;
}

FontCache& FontCache::Instance() {
  // Never destroyed: a dialog thread may still be drawing while the process exits.
  static FontCache* cache = new FontCache;
  return *cache;
}

FontCache::FontCache() {
  FcInit();
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) == 0) library_.reset(library);
}

bool FontCache::AddConfiguration(std::string_view xml) {
  std::lock_guard lock(mutex_);
  const std::string text(xml);
  if (FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(text.c_str()), FcTrue) !=
      FcTrue) {
    return false;
  }
  // Fonts resolved before keep their data for whoever holds them; new requests resolve anew.
  fonts_.clear();
  return true;
}

FaceInstance* FontCache::OpenFace(const std::string& file, int index, long emSize, bool embolden,
                                  GlyphRendering rendering) {
  if (!library_ || file.empty()) return nullptr;
  auto& slot = instances_[{file, index, emSize, embolden, rendering}];
  if (slot) return slot.get();
  FT_Face opened = nullptr;
  if (FT_New_Face(library_.get(), file.c_str(), index, &opened) != 0) return nullptr;
  FreeTypeFace face(opened);
  if (!SizeFace(face.get(), emSize)) return nullptr;
  slot = std::make_unique<FaceInstance>(std::move(face), embolden, rendering);
  return slot.get();
}

std::shared_ptr<FontData> FontCache::Resolve(int height, int weight, const std::string& faceUtf8) {
  auto data = std::make_shared<FontData>();
  data->weight = weight;

  FontPattern request(FcPatternCreate());
  const std::string family = faceUtf8.empty() ? kSansFamily : faceUtf8;
  // Built field by field, not parsed: face names such as "X Pro-Light" contain characters that
  // fontconfig's name syntax would read as a size.
  FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(request.get(), FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(request.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(request.get(), FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, request.get(), FcMatchPattern);
  FcDefaultSubstitute(request.get());

  FcResult result = FcResultNoMatch;
  const FontPattern match(FcFontMatch(nullptr, request.get(), &result));
  if (!match) {
    data->cellHeight = height > 0 ? height : kDefaultCellHeight;
    data->ascent = data->cellHeight * 4 / 5;
    data->pattern = std::move(request);
    return data;
  }
  data->resolvedFamily = StringOf(match.get(), FC_FAMILY);
  data->resolvedFile = StringOf(match.get(), FC_FILE);
  const int index = IntegerOf(match.get(), FC_INDEX, 0);
  const bool embolden = BoolOf(match.get(), FC_EMBOLDEN, false) ||
                        (weight >= kEmboldenFromWeight && IntegerOf(match.get(), FC_WEIGHT, 0) < FC_WEIGHT_DEMIBOLD);

  // Size the face so that its cell is `height` pixels (or its em, for a negative height).
  CellMetrics cell{1, 0};
  long unitsPerEm = 1;
  FT_Face opened = nullptr;
  if (library_ && FT_New_Face(library_.get(), data->resolvedFile.c_str(), index, &opened) == 0) {
    const FreeTypeFace probe(opened);
    cell = CellOf(probe.get());
    unitsPerEm = std::max<long>(probe->units_per_EM, 1);
  }
  const long cellUnits = std::max<long>(cell.ascent + cell.descent, 1);
  if (height < 0) {
    data->emSize = static_cast<long>(-height) * 64;
    data->cellHeight = static_cast<int>(std::lround(static_cast<double>(-height) * cellUnits / unitsPerEm));
  } else {
    data->cellHeight = height;
    data->emSize = std::lround(64.0 * height * unitsPerEm / cellUnits);
  }
  data->ascent = static_cast<int>(std::lround(static_cast<double>(data->cellHeight) * cell.ascent / cellUnits));

  // The rendering answers may depend on the pixel size, which only the face's metrics give.
  FcPatternDel(request.get(), FC_PIXEL_SIZE);
  FcPatternAddDouble(request.get(), FC_PIXEL_SIZE, static_cast<double>(data->emSize) / 64.0);
  data->primary = OpenFace(data->resolvedFile, index, data->emSize, embolden, RenderingOf(request.get(), match.get()));
  data->pattern = std::move(request);
  return data;
}

std::shared_ptr<const FontData> FontCache::Get(int height, int weight, const std::string& faceUtf8,
                                               std::u16string_view faceUtf16) {
  if (height == 0) height = kDefaultCellHeight;
  if (weight <= 0) weight = kNormalWeight;
  weight = std::min(weight, 1000);
  // Absurd sizes would make FreeType render megapixel glyphs; nothing on a screen needs more.
  height = std::clamp(height, -1000, 1000);
  std::lock_guard lock(mutex_);
  auto& slot = fonts_[{height, weight, faceUtf8}];
  if (!slot) {
    auto data = Resolve(height, weight, faceUtf8);
    data->requestedHeight = height;
    data->face = std::u16string(faceUtf16);
    slot = std::move(data);
  }
  return slot;
}

std::shared_ptr<const FontData> FontCache::Default() { return Get(kDefaultCellHeight, kNormalWeight, {}, {}); }

}  // namespace platform
