#include "ui/dialogs/SkinFont.h"

#include "toolkit/graphics/Font.h"

namespace {

// "same" binding: the preferred families count as much as the name the screens ask for, so the
// locale's language (which fontconfig weighs above weak aliases) does not pick a CJK face for the
// Latin texts of a Chinese session. Characters the narrow face lacks come from the next family.
constexpr char kMapping[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="same">
    <family>VORLAN DIN Pro-Light</family>
    <prefer>
      <family>Roboto Condensed</family>
      <family>WenQuanYi Micro Hei</family>
    </prefer>
  </alias>
</fontconfig>
)";

}  // namespace

bool LoadSkinFontMapping() {
  static const bool loaded = platform::AddFontConfiguration(kMapping);
  return loaded;
}
