#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// A picture with its transparency, as icons have it: 0xAARRGGBB per pixel, row by row from the
// top, not premultiplied.
struct ArgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// Decodes PNG bytes (any colour type libpng reads). Nothing when they are not a whole PNG image,
// or when it is larger than `maxSide` pixels either way (the bytes come from the program itself,
// but a picture's size is never taken on trust).
std::optional<ArgbImage> DecodePng(std::span<const std::uint8_t> bytes, int maxSide = 1024);

}  // namespace platform
