/*
 * Decodes an in-memory PNG through libpng's simplified API into 0xAARRGGBB words, rejecting data
 * it cannot read and images with a zero side or a side above maxSide.
 */
#include "toolkit/graphics/PngReader.h"

#include <png.h>

#include <bit>
#include <cstring>

namespace platform {

std::optional<ArgbImage> DecodePng(std::span<const std::uint8_t> bytes, int maxSide) {
  png_image png;
  // libpng's simplified API expects a zeroed png_image with only the version set.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  if (png.width == 0 || png.height == 0 || png.width > static_cast<png_uint_32>(maxSide) ||
      png.height > static_cast<png_uint_32>(maxSide)) {
    png_image_free(&png);
    return std::nullopt;
  }
  // Bytes B, G, R, A in memory are 0xAARRGGBB words on a little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  png.format = PNG_FORMAT_BGRA;
  ArgbImage image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
  image.pixels.resize(static_cast<std::size_t>(png.width) * png.height);
  // Stride 0 tells libpng the rows are packed back to back at width pixels each.
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

}  // namespace platform
