/*
 * Gives each owning handle its release call: the unique_ptr deleter passes a library, face,
 * pattern or set to the matching FreeType or fontconfig destroy function.
 */
#include "toolkit/graphics/FreeTypeHandles.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace platform {

void FreeTypeReleaser::operator()(FT_LibraryRec_* library) const { FT_Done_FreeType(library); }
void FreeTypeReleaser::operator()(FT_FaceRec_* face) const { FT_Done_Face(face); }
void FreeTypeReleaser::operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
void FreeTypeReleaser::operator()(FcFontSet* set) const { FcFontSetDestroy(set); }

}  // namespace platform
