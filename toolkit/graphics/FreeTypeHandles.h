#pragma once

#include <memory>

// Owning handles of FreeType and fontconfig objects, declared without the libraries' headers so
// that only the files that call the libraries include them. A plain pointer of these types is
// always borrowed: the patterns inside a font set belong to the set, the glyph slot to its face.

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;
typedef struct _FcPattern FcPattern;
typedef struct _FcFontSet FcFontSet;

namespace platform {

struct FreeTypeReleaser {
  void operator()(FT_LibraryRec_* library) const;
  void operator()(FT_FaceRec_* face) const;
  void operator()(FcPattern* pattern) const;
  void operator()(FcFontSet* set) const;
};

using FreeTypeLibrary = std::unique_ptr<FT_LibraryRec_, FreeTypeReleaser>;
using FreeTypeFace = std::unique_ptr<FT_FaceRec_, FreeTypeReleaser>;
using FontPattern = std::unique_ptr<FcPattern, FreeTypeReleaser>;
using FontSet = std::unique_ptr<FcFontSet, FreeTypeReleaser>;

}  // namespace platform
