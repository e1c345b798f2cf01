#pragma once

#include "toolkit/graphics/Canvas.h"
#include "toolkit/graphics/Geometry.h"
#include "toolkit/graphics/Surface.h"

namespace platform {

// Block transfers onto a canvas with the semantics window painting expects from the classic
// raster operations. Destination coordinates are client coordinates of the canvas; nothing is
// written outside the canvas clip. Source rectangles are in source pixels; the parts of a source
// rectangle that lie outside the source surface are skipped (their destination pixels stay as
// they were). A zero or negative width or height draws nothing (no mirroring).

// The colour that colour-keyed copies treat as see-through: RGB(255, 0, 255).
inline constexpr ColorRef kTransparentColor = Rgb(255, 0, 255);

// Copies width x height pixels from `source` at (sx, sy) to (x, y): a plain SRCCOPY blit.
void Copy(const Canvas& canvas, int x, int y, int width, int height, const Surface& source, int sx, int sy);

// Stretches the source rectangle (sx, sy, sw, sh) onto the destination rectangle (x, y, width,
// height) by nearest-neighbour sampling (every destination pixel takes the source pixel under its
// centre; colours are never mixed).
void Stretch(const Canvas& canvas, int x, int y, int width, int height, const Surface& source, int sx, int sy, int sw,
             int sh);

// Like Stretch, but source pixels of exactly `key` are not drawn, so the destination shows
// through them. Only the exact colour is skipped: RGB(254, 0, 255) is drawn.
void CopyColorKeyed(const Canvas& canvas, int x, int y, int width, int height, const Surface& source, int sx, int sy,
                    int sw, int sh, ColorRef key = kTransparentColor);

// On a canvas of scale > 1, Copy and the unstretched CopyColorKeyed scale the bitmap smoothly
// (bilinear, within the copied region; key pixels stay out of the mix); Stretch stays nearest.

// The surface pixels under the client rectangle `rect`, at the canvas's density, and putting them
// back: for keeping what a parent painted under a control.
Surface ReadPixels(const Canvas& canvas, const Rect& rect);
void WritePixels(const Canvas& canvas, const Rect& rect, const Surface& pixels);

// Fills `rect` (client coordinates) with `color`.
void FillRect(const Canvas& canvas, const Rect& rect, ColorRef color);

// Draws the one-pixel border just inside `rect` (client coordinates) in `color`; at scale s the
// border is s surface pixels wide.
void FrameRect(const Canvas& canvas, const Rect& rect, ColorRef color);

}  // namespace platform
