#pragma once

// The face the upgrade screens name for all their texts, in its light weight.
inline constexpr char16_t kSkinFontFace[] = u"VORLAN DIN Pro-Light";
inline constexpr int kSkinFontWeight = 300;

// Makes kSkinFontFace resolve on this system. Linux desktops do not have that face, and
// fontconfig's own fallback for an unknown name is the default sans face, which is too wide for
// the skin's text rectangles. So the program adds fontconfig rules of its own (to its process,
// never to the user's configuration) that map the name to a free narrow grotesque with a true
// light weight, and Chinese characters to a CJK face. Idempotent; call before the first font of
// the skin is created. False when fontconfig rejected the rules (the default fallback applies).
bool LoadSkinFontMapping();
