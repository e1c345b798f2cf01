/*
 * Repaints window trees. Invalidate records a dirty rectangle per window in its client
 * coordinates, adds it to windows painted later over it, and flags the root with needsPaint;
 * PaintTree, run on the owner thread from the message loop, collects dirty windows into jobs under
 * the lock, runs their WM_ERASEBKGND and WM_PAINT handlers without it, and presents the changed
 * part of the root's surface. The root's painting flag keeps the tree from being painted again
 * while its handlers run; invalidations made meanwhile set needsPaint for a later pass. Image
 * coordinates are root client coordinates times the display scale.
 */
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "toolkit/windowing/Display.h"
#include "toolkit/windowing/WindowSystemCore.h"

namespace platform {

using Core = WindowSystem::Core;

// Windows paint into one surface per tree, parent first and children in z-order after it, and the
// surface keeps what was painted. So when a window is to be painted again, every window painted
// after it that overlaps the area must be painted again too, or the repaint would cover it.
void Core::Invalidate(WindowRecord* record, const Rect& clientRect, bool erase) {
  // Clipped to the client area; an area wholly outside the window does nothing.
  const Rect area = clientRect.Intersect(record->ClientBounds());
  if (area.IsEmpty()) return;
  // The invalid area is one bounding rectangle, so two far-apart areas repaint everything between
  // them; erase stays set until painted.
  record->invalid = record->invalid.Union(area);
  record->erase = record->erase || erase;
  // A window that is not seen keeps its area but schedules no paint and affects no other window.
  if (!IsSeen(record)) return;

  const Point origin = OriginInRoot(record);
  const Rect areaInRoot = area.Offset(origin.x, origin.y);
  WindowRecord* root = Root(record);
  bool after = false;
  // Visits in paint order, parent before children and children in list order; after turns true at
  // the record, so only windows painted later get the overlap, converted into their own client
  // coordinates.
  std::function<void(WindowRecord*)> visit = [&](WindowRecord* node) {
    if (!node->visible) return;
    if (node == record) {
      after = true;
    } else if (after) {
      const Rect overlap = RectInRoot(node).Intersect(areaInRoot);
      if (!overlap.IsEmpty()) {
        const Point o = OriginInRoot(node);
        node->invalid = node->invalid.Union(overlap.Offset(-o.x, -o.y));
        node->erase = node->erase || erase;
      }
    }
    for (WindowRecord* child : node->children) visit(child);
  };
  visit(root);

  root->needsPaint = true;
  if (ThreadQueue* queue = OwnerQueue(root)) queue->wake.NotifyAll();
}

// Repaints the parent under the window's rectangle, which is in parent client coordinates as
// Invalidate expects.
void Core::InvalidateBehind(WindowRecord* record) {
  if (record->parent) Invalidate(record->parent, record->rect, true);
}

void Core::PaintTree(std::uint64_t rootHandle) {
  struct Job {
    std::uint64_t handle;
    Window* object;
    Canvas canvas;
    bool erase;
  };
  std::vector<Job> jobs;
  std::shared_ptr<Surface> surface;
  // A scale below 1 is treated as 1.
  const int scale = std::max(display.Scale(), 1);
  Rect screenRect;
  Rect changed;  // in the image: what the display has not had yet
  {
    std::lock_guard<std::mutex> lock(mutex);
    WindowRecord* root = Find(rootHandle);
    // Only roots are painted, and never while their handlers are running.
    if (!root || root->parent || root->painting) return;
    // Cleared before the visibility check so PaintNext does not pick a hidden root again and
    // again.
    root->needsPaint = false;
    if (!root->visible) return;
    surface = root->surface;
    // A size mismatch makes a fresh surface (e.g. 200x100 at scale 2 gives 400x200) holding
    // nothing, so the whole tree is invalidated and painted in this pass.
    if (surface->Width() != root->rect.Width() * scale || surface->Height() != root->rect.Height() * scale) {
      *surface = Surface(root->rect.Width() * scale, root->rect.Height() * scale);
      Invalidate(root, root->ClientBounds(), true);
      root->needsPaint = false;
    }
    std::function<void(WindowRecord*, const Rect&)> collect = [&](WindowRecord* node, const Rect& parentClip) {
      // Hidden windows and windows with redraw off skip their whole subtree and keep its invalid
      // areas.
      if (!node->visible || !node->redraw) return;
      const Rect visible = RectInRoot(node).Intersect(parentClip);
      if (!node->invalid.IsEmpty()) {
        const Point origin = OriginInRoot(node);
        const Rect clip = visible.Intersect(node->invalid.Offset(origin.x, origin.y));
        if (!clip.IsEmpty()) {
          // Root client rectangle scaled into image pixels: clip (10,5,30,15) at scale 2 becomes
          // (20,10,60,30).
          const Rect inImage{clip.left * scale, clip.top * scale, clip.right * scale, clip.bottom * scale};
          const Canvas canvas{surface.get(), Point{origin.x * scale, origin.y * scale}, inImage, scale};
          jobs.push_back(Job{node->handle, node->object, canvas, node->erase});
          root->unpresented = root->unpresented.Union(inImage);
        }
        // Cleared even when nothing of it was visible, so clipped-away areas are dropped.
        node->invalid = Rect{};
        node->erase = false;
      }
      for (WindowRecord* child : node->children) collect(child, visible);
    };
    collect(root, Rect{0, 0, root->rect.Width(), root->rect.Height()});
    if (jobs.empty()) return;
    // Set before unlocking so no other pass starts while handlers run.
    root->painting = true;
    screenRect = root->rect;
  }

  // Handlers run without the lock, so they may invalidate, send or destroy windows.
  for (Job& job : jobs) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!Find(job.handle)) continue;  // an earlier handler destroyed it
    }
    const WParam canvas = reinterpret_cast<WParam>(&job.canvas);
    if (job.erase) job.object->HandleMessage(WM_ERASEBKGND, canvas, 0);
    job.object->HandleMessage(WM_PAINT, canvas, 0);
  }

  bool present = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (WindowRecord* root = Find(rootHandle)) {
      root->painting = false;
      present = root->visible;
      // Only a root that still exists and is visible is presented, with the area accumulated since
      // the last present.
      if (present) changed = std::exchange(root->unpresented, Rect{});
    }
  }
  if (present) display.Present(WindowHandle{rootHandle}, *surface, screenRect, changed);
}

}  // namespace platform
