/*
 * Owns the pixel storage behind Surface and fills rectangles clipped to its bounds, while
 * KeepImage brings a kept copy of an image up to date by copying only the changed rows when both
 * are the same size.
 */
#include "toolkit/graphics/Surface.h"

#include <algorithm>

namespace platform {

// Non-positive sizes become 0, so the pixel count is never computed from a negative side and such
// a surface is empty.
Surface::Surface(int width, int height, std::uint32_t fill)
    : width_(width > 0 ? width : 0),
      height_(height > 0 ? height : 0),
      pixels_(static_cast<std::size_t>(width_) * height_, fill) {}

void Surface::Fill(const Rect& rect, std::uint32_t value) {
  const Rect r = rect.Intersect(Bounds());
  for (int y = r.top; y < r.bottom; ++y) {
    std::uint32_t* row = Row(y);
    for (int x = r.left; x < r.right; ++x) row[x] = value;
  }
}

Rect KeepImage(Surface& kept, const Surface& image, const Rect& changed) {
  if (kept.Width() != image.Width() || kept.Height() != image.Height()) {
    kept = image;
    return image.Bounds();
  }
  const Rect area = changed.Intersect(image.Bounds());
  const auto width = static_cast<std::size_t>(std::max(area.Width(), 0));
  for (int y = area.top; y < area.bottom; ++y) {
    std::copy_n(image.Row(y) + area.left, width, kept.Row(y) + area.left);
  }
  return area;
}

}  // namespace platform
