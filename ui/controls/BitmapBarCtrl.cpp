/*
 * Implements the bitmap bar. Loading swaps both bitmaps under a mutex and sizes the control to the
 * track. Advance moves the piece or the position and invalidates. The WM_PAINT handler copies the
 * track, then draws the piece, either stretched to FillWidth or clipped to the margin bands.
 */
#include "ui/controls/BitmapBarCtrl.h"

#include <cstdint>

#include "toolkit/graphics/Graphics.h"

using namespace platform;

BitmapBarCtrl::BitmapBarCtrl(int margin_, int fillInset_) : margin(margin_), fillInset(fillInset_) {}

BitmapBarCtrl::~BitmapBarCtrl() { Destroy(); }

bool BitmapBarCtrl::LoadBarBitmaps(int trackId, int pieceId, const SkinModule& module) {
  Bitmap track = module.LoadSkinBitmap(trackId);
  Bitmap piece = module.LoadSkinBitmap(pieceId);
  {
    std::lock_guard<std::mutex> lock(bitmapMutex);
    trackBitmap = track;
    pieceBitmap = piece;
  }
  const int trackHeight = track ? track->Height() : 0;
  if (track) SetPosition(0, 0, track->Width(), track->Height(), SWP_NOMOVE | SWP_NOOWNERZORDER);
  pieceWidth = piece ? piece->Width() : 0;
  pieceHeight = piece ? piece->Height() : 0;
  pieceX = margin;
  // Centres the piece on the track: a 20-high track and an 8-high piece give pieceY 6.
  pieceY = (trackHeight - pieceHeight) / 2;
  return true;
}

void BitmapBarCtrl::Advance(int n) {
  if (rangeMode.load() == 0) {
    int x = pieceX.load() + n;
    const Rect client = ClientRect();
    // Past the band the piece starts again wholly left of it and slides back in.
    if (x >= client.right - margin) x = client.left - pieceWidth;
    pieceX = x;
  } else {
    // The sum wraps at 16 bits before it is kept to rangeHigh: position 90, n 20 and rangeHigh 100
    // give 100.
    auto next = static_cast<std::uint16_t>(position.load() + n);
    if (next > rangeHigh.load()) next = rangeHigh.load();
    position = next;
  }
  Invalidate(true);
}

int BitmapBarCtrl::FillWidth() const {
  const int span = static_cast<int>(rangeHigh.load()) - static_cast<int>(rangeLow.load());
  if (span <= 0) return 0;
  const int width = ClientRect().Width();
  // Width 200, fillInset 10, position 50 and span 100 give 95.
  return static_cast<std::int16_t>(((width - fillInset) * static_cast<int>(position.load())) / span);
}

LResult BitmapBarCtrl::HandleMessage(MessageId message, WParam wParam, LParam lParam) {
  if (message == WM_PAINT) {
    Paint(CanvasOf(wParam));
    return 0;
  }
  return Window::HandleMessage(message, wParam, lParam);
}

void BitmapBarCtrl::Paint(Canvas& canvas) {
  Bitmap track;
  Bitmap piece;
  {
    // Copies the shared handles into locals, so a load on another thread cannot swap them
    // mid-paint.
    std::lock_guard<std::mutex> lock(bitmapMutex);
    track = trackBitmap;
    piece = pieceBitmap;
  }
  const Rect client = ClientRect();
  if (track) Copy(canvas, 0, 0, client.Width(), client.Height(), *track, 0, 0);
  if (!piece) return;
  if (rangeMode.load() != 0) {
    Stretch(canvas, pieceX, pieceY, FillWidth(), pieceHeight, *piece, 0, 0, pieceWidth, pieceHeight);
  } else {
    PaintMovingPiece(canvas, client, *piece);
  }
}

void BitmapBarCtrl::PaintMovingPiece(Canvas& canvas, const Rect& client, const Surface& piece) {
  const int leftLimit = client.left + margin;
  const int rightLimit = client.right - margin;
  const int x = pieceX;
  const int width = pieceWidth;
  const int end = x + width;
  // A piece wholly inside either margin band draws nothing.
  if (x > rightLimit || end < leftLimit) return;
  if (end > rightLimit) {
    Copy(canvas, x, pieceY, rightLimit - x, pieceHeight, piece, 0, 0);
  } else if (x < leftLimit) {
    // Skips the part left of the band: margin 4, x -10 and width 30 draw 16 pixels at x 4 from
    // source x 14.
    Copy(canvas, leftLimit, pieceY, end - leftLimit, pieceHeight, piece, leftLimit - x, 0);
  } else {
    Copy(canvas, x, pieceY, width, pieceHeight, piece, 0, 0);
  }
}
