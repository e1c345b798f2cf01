#pragma once

#include "toolkit/graphics/Geometry.h"
#include "toolkit/graphics/Surface.h"

namespace platform {

// Where a window draws: a surface seen through an origin (the window's client origin in the
// surface) and a clip rectangle (in surface coordinates). Drawing operations take coordinates in
// the window's client space and never touch pixels outside `clip`.
//
// On a high-density screen one client pixel covers scale x scale surface pixels: the origin and
// the clip are in surface pixels, client coordinates are multiplied by `scale`, and the drawing
// operations draw at the surface's density (text at scale times the pixel size, bitmaps scaled).
struct Canvas {
  Surface* surface = nullptr;
  Point origin;
  Rect clip;
  int scale = 1;

  static Canvas Whole(Surface& s) { return Canvas{&s, {0, 0}, s.Bounds()}; }

  // The client rectangle `r` in surface coordinates, not clipped.
  Rect ToDevice(const Rect& r) const {
    return Rect{r.left * scale, r.top * scale, r.right * scale, r.bottom * scale}.Offset(origin.x, origin.y);
  }

  // The canvas of a child area at `rect` (client coordinates of this canvas), clipped to it.
  Canvas Sub(const Rect& rect) const {
    const Rect inSurface = ToDevice(rect);
    return Canvas{surface, {inSurface.left, inSurface.top}, clip.Intersect(inSurface), scale};
  }

  // The client rectangle `r` in surface coordinates, clipped.
  Rect ToSurface(const Rect& r) const { return ToDevice(r).Intersect(clip); }
};

}  // namespace platform
