#pragma once

#include <png.h>

// After GoogleTest and the standard headers: Xlib's macros (None, Bool, Status) clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// What a screen or a screenshot shows, for comparing the two.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB

  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline std::optional<Image> ReadPng(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
  png.format = PNG_FORMAT_BGRA;
  Image image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
  image.pixels.resize(static_cast<std::size_t>(png.width) * png.height);
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) return std::nullopt;
  for (std::uint32_t& p : image.pixels) p &= 0x00FFFFFF;
  return image;
}

// A rectangle of the X screen's root window as it is now; empty when the server refuses.
inline Image GrabScreen(::Display* x, int left, int top, int width, int height) {
  Image image{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
  XImage* grabbed = XGetImage(x, DefaultRootWindow(x), left, top, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (grabbed == nullptr) return {};
  for (int y = 0; y < height; ++y) {
    for (int column = 0; column < width; ++column) {
      image.pixels[static_cast<std::size_t>(y) * width + column] =
          static_cast<std::uint32_t>(XGetPixel(grabbed, column, y)) & 0x00FFFFFF;
    }
  }
  XDestroyImage(grabbed);
  return image;
}

// The top-left corner where `part` appears whole and pixel for pixel in `screen`, if it does.
inline std::optional<std::pair<int, int>> FindImage(const Image& screen, const Image& part) {
  const auto matchesAt = [&](int left, int top) {
    for (int y = 0; y < part.height; ++y) {
      for (int x = 0; x < part.width; ++x) {
        if (screen.At(left + x, top + y) != part.At(x, y)) return false;
      }
    }
    return true;
  };
  for (int top = 0; top + part.height <= screen.height; ++top) {
    for (int left = 0; left + part.width <= screen.width; ++left) {
      if (matchesAt(left, top)) return std::pair{left, top};
    }
  }
  return std::nullopt;
}

}  // namespace testsupport
