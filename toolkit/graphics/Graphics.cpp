#include "toolkit/graphics/Graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// The destination rectangle in surface coordinates, clipped to the canvas.
Rect ClippedTarget(const Canvas& canvas, int x, int y, int width, int height) {
  if (canvas.surface == nullptr || width <= 0 || height <= 0) return {};
  return canvas.ToSurface(Rect{x, y, x + width, y + height}).Intersect(canvas.surface->Bounds());
}

// For every destination index 0..count-1 of a span stretched from `sourceCount` source pixels
// starting at `sourceStart`, the source index under the destination pixel's centre, or -1 when
// that lies outside 0..sourceLimit-1.
std::vector<int> SampleMap(int count, int sourceStart, int sourceCount, int sourceLimit, int firstIndex,
                           int lastIndex) {
  std::vector<int> map(static_cast<std::size_t>(lastIndex - firstIndex), -1);
  for (int i = firstIndex; i < lastIndex; ++i) {
    const std::int64_t offset = ((2 * static_cast<std::int64_t>(i) + 1) * sourceCount) / (2 * std::int64_t{count});
    const std::int64_t s = sourceStart + offset;
    if (s >= 0 && s < sourceLimit) map[static_cast<std::size_t>(i - firstIndex)] = static_cast<int>(s);
  }
  return map;
}

// Shared by Stretch and CopyColorKeyed: nearest-neighbour resampling with an optional key.
void Resample(const Canvas& canvas, int x, int y, int width, int height, const Surface& source, int sx, int sy, int sw,
              int sh, const std::uint32_t* key) {
  if (sw <= 0 || sh <= 0) return;
  const Rect target = ClippedTarget(canvas, x, y, width, height);
  if (target.IsEmpty() || source.IsEmpty()) return;
  // Reading and writing one surface: sample from a snapshot so no written pixel is read again.
  Surface snapshot;
  const Surface* from = &source;
  if (&source == canvas.surface) {
    snapshot = source;
    from = &snapshot;
  }
  const int left = x * canvas.scale + canvas.origin.x;
  const int top = y * canvas.scale + canvas.origin.y;
  const std::vector<int> columns =
      SampleMap(width * canvas.scale, sx, sw, from->Width(), target.left - left, target.right - left);
  const std::vector<int> rows =
      SampleMap(height * canvas.scale, sy, sh, from->Height(), target.top - top, target.bottom - top);
  for (int r = 0; r < target.Height(); ++r) {
    const int sourceRow = rows[static_cast<std::size_t>(r)];
    if (sourceRow < 0) continue;
    const std::uint32_t* in = from->Row(sourceRow);
    std::uint32_t* out = canvas.surface->Row(target.top + r) + target.left;
    for (int c = 0; c < target.Width(); ++c) {
      const int sourceColumn = columns[static_cast<std::size_t>(c)];
      if (sourceColumn < 0) continue;
      const std::uint32_t pixel = in[sourceColumn] & 0x00FFFFFFu;
      if (key != nullptr && pixel == *key) continue;
      out[c] = pixel;
    }
  }
}

// One colour channel of four neighbours mixed by the fractions (fx, fy) and the weights that
// leave out key pixels.
std::uint32_t Mix(const std::uint32_t (&p)[4], const double (&w)[4], int shift) {
  double sum = 0;
  for (int i = 0; i < 4; ++i) sum += w[i] * ((p[i] >> shift) & 0xFF);
  return static_cast<std::uint32_t>(std::lround(std::clamp(sum, 0.0, 255.0))) << shift;
}

// Copy onto a denser canvas: the source region (sx, sy, width, height), as far as it lies in the
// source, drawn at scale times its size with bilinear filtering that never reaches outside the
// region. With a key, key pixels are neither drawn nor mixed into their neighbours.
void SmoothCopy(const Canvas& canvas, int x, int y, int width, int height, const Surface& source, int sx, int sy,
                const std::uint32_t* key) {
  const Rect region = Rect{sx, sy, sx + width, sy + height}.Intersect(source.Bounds());
  if (canvas.surface == nullptr || region.IsEmpty()) return;
  const Rect target = canvas.ToSurface(region.Offset(x - sx, y - sy)).Intersect(canvas.surface->Bounds());
  if (target.IsEmpty()) return;
  Surface snapshot;
  const Surface* from = &source;
  if (&source == canvas.surface) {
    snapshot = source;
    from = &snapshot;
  }
  const double scale = canvas.scale;
  const auto sourceAt = [&](int device, int origin, int logical, int sourceStart) {
    return sourceStart + ((device - origin) + 0.5) / scale - logical - 0.5;
  };
  for (int row = target.top; row < target.bottom; ++row) {
    const double v = sourceAt(row, canvas.origin.y, y, sy);
    const int v0 = static_cast<int>(std::floor(v));
    const double fy = v - v0;
    const int rows[2] = {std::clamp(v0, region.top, region.bottom - 1),
                         std::clamp(v0 + 1, region.top, region.bottom - 1)};
    std::uint32_t* out = canvas.surface->Row(row);
    for (int column = target.left; column < target.right; ++column) {
      const double u = sourceAt(column, canvas.origin.x, x, sx);
      const int u0 = static_cast<int>(std::floor(u));
      const double fx = u - u0;
      const int columns[2] = {std::clamp(u0, region.left, region.right - 1),
                              std::clamp(u0 + 1, region.left, region.right - 1)};
      const std::uint32_t p[4] = {
          from->Pixel(columns[0], rows[0]) & 0xFFFFFFu, from->Pixel(columns[1], rows[0]) & 0xFFFFFFu,
          from->Pixel(columns[0], rows[1]) & 0xFFFFFFu, from->Pixel(columns[1], rows[1]) & 0xFFFFFFu};
      double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      if (key != nullptr) {
        const int nearest = (fx < 0.5 ? 0 : 1) + (fy < 0.5 ? 0 : 2);
        if (p[nearest] == *key) continue;
        double total = 0;
        for (int i = 0; i < 4; ++i) {
          if (p[i] == *key) w[i] = 0;
          total += w[i];
        }
        for (double& weight : w) weight /= total;
      }
      out[column] = Mix(p, w, 16) | Mix(p, w, 8) | Mix(p, w, 0);
    }
  }
}

}  // namespace

Surface ReadPixels(const Canvas& canvas, const Rect& rect) {
  const Rect device = canvas.ToDevice(rect);
  Surface pixels(device.Width(), device.Height());
  if (canvas.surface == nullptr) return pixels;
  const Rect inside = device.Intersect(canvas.surface->Bounds());
  for (int y = inside.top; y < inside.bottom; ++y) {
    for (int x = inside.left; x < inside.right; ++x)
      pixels.SetPixel(x - device.left, y - device.top, canvas.surface->Pixel(x, y));
  }
  return pixels;
}

void WritePixels(const Canvas& canvas, const Rect& rect, const Surface& pixels) {
  if (canvas.surface == nullptr) return;
  const Rect device = canvas.ToDevice(rect);
  const Rect inside =
      canvas.ToSurface(rect)
          .Intersect(canvas.surface->Bounds())
          .Intersect(Rect{device.left, device.top, device.left + pixels.Width(), device.top + pixels.Height()});
  for (int y = inside.top; y < inside.bottom; ++y) {
    for (int x = inside.left; x < inside.right; ++x)
      canvas.surface->SetPixel(x, y, pixels.Pixel(x - device.left, y - device.top));
  }
}

void Copy(const Canvas& canvas, int x, int y, int width, int height, const Surface& source, int sx, int sy) {
  if (canvas.scale != 1) {
    SmoothCopy(canvas, x, y, width, height, source, sx, sy, nullptr);
    return;
  }
  Rect target = ClippedTarget(canvas, x, y, width, height);
  // Keep only the part whose source lies inside the source surface.
  const int dx = x + canvas.origin.x - sx;
  const int dy = y + canvas.origin.y - sy;
  target = target.Intersect(source.Bounds().Offset(dx, dy));
  if (target.IsEmpty()) return;
  const std::size_t rowBytes = static_cast<std::size_t>(target.Width()) * sizeof(std::uint32_t);
  const auto copyRow = [&](int row) {
    std::memmove(canvas.surface->Row(row) + target.left, source.Row(row - dy) + (target.left - dx), rowBytes);
  };
  // Within one surface, copy rows in the order that never overwrites a row still to be read.
  if (&source == canvas.surface && dy > 0) {
    for (int row = target.bottom - 1; row >= target.top; --row) copyRow(row);
  } else {
    for (int row = target.top; row < target.bottom; ++row) copyRow(row);
  }
}

void Stretch(const Canvas& canvas, int x, int y, int width, int height, const Surface& source, int sx, int sy, int sw,
             int sh) {
  Resample(canvas, x, y, width, height, source, sx, sy, sw, sh, nullptr);
}

void CopyColorKeyed(const Canvas& canvas, int x, int y, int width, int height, const Surface& source, int sx, int sy,
                    int sw, int sh, ColorRef key) {
  const std::uint32_t keyPixel = PixelOf(key);
  if (canvas.scale != 1 && width == sw && height == sh) {
    SmoothCopy(canvas, x, y, width, height, source, sx, sy, &keyPixel);
    return;
  }
  Resample(canvas, x, y, width, height, source, sx, sy, sw, sh, &keyPixel);
}

void FillRect(const Canvas& canvas, const Rect& rect, ColorRef color) {
  if (canvas.surface == nullptr) return;
  canvas.surface->Fill(canvas.ToSurface(rect), PixelOf(color));
}

void FrameRect(const Canvas& canvas, const Rect& rect, ColorRef color) {
  if (rect.IsEmpty()) return;
  FillRect(canvas, Rect{rect.left, rect.top, rect.right, rect.top + 1}, color);
  FillRect(canvas, Rect{rect.left, rect.bottom - 1, rect.right, rect.bottom}, color);
  FillRect(canvas, Rect{rect.left, rect.top, rect.left + 1, rect.bottom}, color);
  FillRect(canvas, Rect{rect.right - 1, rect.top, rect.right, rect.bottom}, color);
}

}  // namespace platform
