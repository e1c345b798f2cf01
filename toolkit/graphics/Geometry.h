/*
 * Value types for pixel geometry and colour: points, half-open rectangles that clip (Intersect)
 * and bound (Union) each other, and colours packed as 0x00BBGGRR with helpers to build and split
 * them.
 */
#pragma once

#include <cstdint>

namespace platform {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Half-open rectangle: left and top inside, right and bottom outside.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  // Inverted rectangles count as empty too, and Intersect and Union rely on that.
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Rect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  // A negative d grows it, and too large a d leaves it empty: {0,0,4,4}.Inset(3) is {3,3,1,1}.
  Rect Inset(int d) const { return {left + d, top + d, right - d, bottom - d}; }  // shrunk on every side
  Rect Intersect(const Rect& o) const;
  Rect Union(const Rect& o) const;  // the bounding rectangle; an empty side is ignored
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline Rect Rect::Intersect(const Rect& o) const {
  Rect r{left > o.left ? left : o.left, top > o.top ? top : o.top, right < o.right ? right : o.right,
         bottom < o.bottom ? bottom : o.bottom};
  // Disjoint inputs give an inverted result, here turned into the all-zero rectangle.
  if (r.IsEmpty()) return {};
  return r;
}

inline Rect Rect::Union(const Rect& o) const {
  // An empty side never stretches the bounds toward its own coordinates, such as the origin.
  if (IsEmpty()) return o;
  if (o.IsEmpty()) return *this;
  return {left < o.left ? left : o.left, top < o.top ? top : o.top, right > o.right ? right : o.right,
          bottom > o.bottom ? bottom : o.bottom};
}

// A colour as the dialogs give it: 0x00BBGGRR.
using ColorRef = std::uint32_t;
constexpr ColorRef Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Rgb(255, 0, 255) packs to 0x00FF00FF, with red in the low byte and blue in bits 16 to 23.
  return static_cast<ColorRef>(r) | (static_cast<ColorRef>(g) << 8) | (static_cast<ColorRef>(b) << 16);
}
constexpr std::uint8_t RedOf(ColorRef c) { return c & 0xFF; }
constexpr std::uint8_t GreenOf(ColorRef c) { return (c >> 8) & 0xFF; }
constexpr std::uint8_t BlueOf(ColorRef c) { return (c >> 16) & 0xFF; }

}  // namespace platform
