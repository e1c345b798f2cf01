#include "toolkit/sdl/SdlDisplay.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/io/DebugOutput.h"
#include "platform/io/Warning.h"
#include "platform/text/TextEncoding.h"
#include "toolkit/sdl/DesktopScale.h"
#include "toolkit/sdl/SdlEventWait.h"
#include "toolkit/sdl/WaylandSession.h"
#include "toolkit/sdl/X11Connection.h"
#include "toolkit/sdl/X11ProtocolErrors.h"
#include "toolkit/sdl/X11Shape.h"
#include "toolkit/windowing/Messages.h"
#include "toolkit/windowing/WindowSystem.h"

namespace platform {

namespace {

// Pixels of exactly this colour are not part of a shaped window.
constexpr std::uint32_t kShapeKey = 0x00FF00FF;

// How long the SDL thread waits for events before it takes the queued work and looks whether the
// X server's connection has broken. No other thread wakes it through SDL: on X11 that wake goes
// over a second connection of SDL's, and were the server gone, Xlib would end the process on it
// (see X11ConnectionBroken). A frame's time keeps the queued work's delay out of sight.
constexpr int kWorkCheckMs = 16;

// The virtual-key code of an SDL key, or 0 for keys the dialogs do not care about.
std::uint32_t VirtualKeyOf(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<std::uint32_t>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<std::uint32_t>('0' + (key - SDLK_0));
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_TAB: return VK_TAB;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_F4: return VK_F4;
    default: return 0;
  }
}

// Whether SDL's video driver puts windows on a screen a person sees; its "offscreen" and "dummy"
// drivers keep them in memory.
bool IsScreenDriver(const char* driver) {
  if (driver == nullptr) return false;
  const std::string name = driver;
  return name != "offscreen" && name != "dummy";
}

// The video subsystem SDL opened, or why it could not.
struct Video {
  std::string driver;
  int density = 1;    // screen pixels per SDL window unit
  std::string error;  // empty when open
};

// Screen pixels per window unit that SDL gives a new high-density window on a Wayland
// compositor (the densest output's scale), measured on a hidden window that is never shown; 0
// when SDL cannot make a window there (its Wayland windows need EGL, which may be missing).
int WaylandWindowDensity() {
  constexpr int kSide = 64;
  SDL_Window* probe =
      SDL_CreateWindow("", 0, 0, kSide, kSide, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
  if (probe == nullptr) return 0;
  int width = 0, height = 0;
  SDL_GetWindowSizeInPixels(probe, &width, &height);
  SDL_DestroyWindow(probe);
  return std::max(width / kSide, 1);
}

// Opens SDL's video subsystem with `drivers` (SDL's own choice when empty).
Video StartVideo(const std::string& drivers) {
  // Over an empty SDL_VIDEODRIVER too, which SDL would otherwise read as "any driver".
  if (!drivers.empty()) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return {"", 1, std::string("cannot open the display: ") + SDL_GetError()};
  // Where no X server or Wayland compositor answers, SDL falls back to drivers that draw into
  // memory: the windows would then be up where nobody can see or click them.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!IsScreenDriver(driver)) {
    SDL_Quit();
    return {"", 1,
            std::string("no X server or Wayland compositor answers (SDL video driver \"") +
                (driver != nullptr ? driver : "none") + "\" shows nothing)"};
  }
  Video video{driver, 1, ""};
  if (video.driver == "wayland") {
    video.density = WaylandWindowDensity();
    if (video.density == 0) {
      video.error = std::string("cannot open a window on the Wayland compositor: ") + SDL_GetError();
      SDL_Quit();
    }
  }
  return video;
}

}  // namespace

struct SdlDisplay::Command {
  enum class Kind { Show, Hide, Move, Destroy, Present, Raise, Busy, Idle } kind;
  std::uint64_t window = 0;
  Rect rect;
  std::string title;
};

// An SDL window and what it shows. Lives on the SDL thread only.
struct SdlDisplay::SdlWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;  // on high-density windows, which have no window surface
  SDL_Texture* texture = nullptr;    // the image's pixels for the renderer
  bool traced = false;               // its size went to the debug trace
  bool shaped = false;               // the key colour is cut out
  bool shapeSet = false;             // shaping was tried for shapeMask
  Rect rect;
  Surface image;                        // what the window shows, in screen pixels
  SDL_Surface* target = nullptr;        // the window surface `image` was last drawn into
  std::vector<std::uint8_t> shapeMask;  // 1 where the image is not the key colour

  ~SdlWindow() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
  }
};

SdlDisplay::SdlDisplay(int scale, WindowIdentity identity) : scale_(scale), identity_(std::move(identity)) {}

SdlDisplay::~SdlDisplay() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.NotifyAll();
  }
  if (thread_.Joinable()) thread_.Join();
}

bool SdlDisplay::Start(std::string* error) {
  // SDL reads the class and app id of its windows from the environment when its video starts, and
  // nothing else offers them. A value the user set stays.
  if (!identity_.appId.empty()) {
    setenv("SDL_VIDEO_X11_WMCLASS", identity_.appId.c_str(), 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", identity_.appId.c_str(), 0);
  }
  thread_ = clock_.StartThread([this] { Run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.WaitUntil(lock, std::nullopt, [this] { return started_ || startFailed_; });
  if (startFailed_ && error) *error = startError_;
  return started_;
}

void SdlDisplay::Queue(Command command) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_ || stopping_ || ended_) return;
  // One present waiting per window is enough: it draws whatever the latest image holds by
  // then, so a fast painter never builds a backlog.
  if (command.kind == Command::Kind::Present) {
    for (Command& queued : commands_) {
      if (queued.kind == Command::Kind::Present && queued.window == command.window) {
        queued = std::move(command);
        return;
      }
    }
  }
  commands_.push_back(std::move(command));
}

// ----------------------------------------------------------------------------------------------
// Display

void SdlDisplay::Attach(WindowSystem* system) {
  std::lock_guard<std::mutex> lock(systemMutex_);
  system_ = system;
}

Rect SdlDisplay::ScreenBounds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return screen_;
}

int SdlDisplay::Scale() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::max(scale_, 1);
}

void SdlDisplay::TopLevelShown(WindowHandle window, const Rect& screenRect, std::u16string_view title) {
  Queue(Command{Command::Kind::Show, window.value, screenRect, ToUtf8(title)});
}

void SdlDisplay::TopLevelHidden(WindowHandle window) { Queue(Command{Command::Kind::Hide, window.value, {}, {}}); }

void SdlDisplay::TopLevelMoved(WindowHandle window, const Rect& screenRect) {
  Queue(Command{Command::Kind::Move, window.value, screenRect, {}});
}

void SdlDisplay::TopLevelDestroyed(WindowHandle window) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_.erase(window.value);
  }
  Queue(Command{Command::Kind::Destroy, window.value, {}, {}});
}

// Copies only the changed part: a step of the progress bar is a few hundred pixels of an image
// of hundreds of thousands.
void SdlDisplay::Present(WindowHandle window, const Surface& image, const Rect& screenRect, const Rect& changed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Latest& latest = latest_[window.value];
    latest.undrawn = latest.undrawn.Union(KeepImage(latest.image, image, changed));
  }
  Queue(Command{Command::Kind::Present, window.value, screenRect, {}});
}

void SdlDisplay::Raise(WindowHandle window) { Queue(Command{Command::Kind::Raise, window.value, {}, {}}); }

void SdlDisplay::TopLevelBusy(WindowHandle window, bool busy) {
  Queue(Command{busy ? Command::Kind::Busy : Command::Kind::Idle, window.value, {}, {}});
}

bool SdlDisplay::WaitUntilPresented(WindowHandle window, int count, Millis timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.WaitUntil(lock, clock_.Now() + timeout, [&] { return presented_[window.value] >= count; });
}

bool SdlDisplay::IsShaped(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = shaped_.find(window.value);
  return it != shaped_.end() && it->second;
}

// ----------------------------------------------------------------------------------------------
// The SDL thread

// What the SDL thread owns and does: its windows, the commands it applies to them, the images
// it draws into them and the events it hands to the window system.
class SdlDisplay::SdlThread {
 public:
  explicit SdlThread(SdlDisplay& display);
  ~SdlThread();  // before SDL_Quit
  SdlThread(const SdlThread&) = delete;
  SdlThread& operator=(const SdlThread&) = delete;

  bool NextEvent(SDL_Event& event, int timeoutMs) { return events_.Next(event, timeoutMs); }
  void Apply(const Command& command);
  void Dispatch(const SDL_Event& event);

 private:
  std::pair<std::uint64_t, SdlWindow*> FindBySdlId(std::uint32_t id);
  SdlWindow& Create(const Command& command);
  Rect TakeLatest(std::uint64_t handle, SdlWindow& window);
  void Draw(std::uint64_t handle, SdlWindow& window, Rect area);
  bool DrawOnSurface(std::uint64_t handle, SdlWindow& window, Rect area);
  bool DrawWithRenderer(std::uint64_t handle, SdlWindow& window, Rect area);
  void Trace(SdlWindow& window);
  // SDL's window units for a length in window pixels, and back.
  int ToUnits(int windowPixels) const { return windowPixels * scale_ / density_; }
  int ToWindowPixels(int units) const { return units * density_ / scale_; }
  void UpdateShape(std::uint64_t handle, SdlWindow& window, const Rect& area);
  void SetBusy(std::uint64_t handle, bool busy);
  template <class Give>
  void ToSystem(Give&& give);

  SdlDisplay& display_;
  const int scale_;    // image pixels per window pixel
  const int density_;  // screen pixels per SDL window unit: 1 but for high-density windows
  std::map<std::uint64_t, std::unique_ptr<SdlWindow>> windows_;
  SDL_Surface* icon_ = nullptr;       // the identity's icon, given to every window
  SDL_Cursor* busyCursor_ = nullptr;  // made when first needed
  std::set<std::uint64_t> busy_;      // the windows that show it
  bool connectionWatched_ = false;    // see KeepProcessWhenX11ConnectionBreaks
  SdlEventWait events_;
};

SdlDisplay::SdlThread::SdlThread(SdlDisplay& display)
    : display_(display), scale_(std::max(display.scale_, 1)), density_(display.density_) {
  const ArgbImage& icon = display.identity_.icon;
  if (!icon.pixels.empty()) {
    // The pixels stay ours; SDL copies them into each window's icon.
    icon_ = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(icon.pixels.data()), icon.width, icon.height,
                                               32, icon.width * 4, SDL_PIXELFORMAT_ARGB8888);
  }
}

SdlDisplay::SdlThread::~SdlThread() {
  if (display_.ended_) {
    // Nothing may be asked of a display that is gone: Xlib would wait for its answers for ever.
    // The windows and the pointer stay with the process, which is about to end; they are kept
    // where the leak checker sees them.
    // Out of memory here ends the process, which is ending anyway.
    // NOLINTNEXTLINE(bugprone-unhandled-exception-at-new)
    static auto* abandoned = new std::vector<std::unique_ptr<SdlWindow>>();
    for (auto& [handle, w] : windows_) abandoned->push_back(std::move(w));
    busyCursor_ = nullptr;
  }
  windows_.clear();
  if (busyCursor_) SDL_FreeCursor(busyCursor_);
  if (icon_) SDL_FreeSurface(icon_);
}

std::pair<std::uint64_t, SdlDisplay::SdlWindow*> SdlDisplay::SdlThread::FindBySdlId(std::uint32_t id) {
  for (auto& [handle, w] : windows_) {
    if (w->window && SDL_GetWindowID(w->window) == id) return {handle, w.get()};
  }
  return {0, nullptr};
}

SdlDisplay::SdlWindow& SdlDisplay::SdlThread::Create(const Command& c) {
  auto w = std::make_unique<SdlWindow>();
  w->rect = c.rect;
  const int width = std::max(ToUnits(c.rect.Width()), 1), height = std::max(ToUnits(c.rect.Height()), 1);
  // A high-density window is sized in the desktop's logical units and drawn through a renderer
  // at the screen's pixels: it has no window surface of its own on Wayland.
  const bool highDensity = display_.highDensity_;
  w->window =
      SDL_CreateWindow(c.title.c_str(), ToUnits(c.rect.left), ToUnits(c.rect.top), width, height,
                       SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | (highDensity ? SDL_WINDOW_ALLOW_HIGHDPI : 0));
  if (w->window && !connectionWatched_) {
    KeepProcessWhenX11ConnectionBreaks(w->window);
    events_.Watch(w->window);
    connectionWatched_ = true;
  }
  if (w->window && icon_) SDL_SetWindowIcon(w->window, icon_);
  if (w->window && highDensity) {
    w->renderer = SDL_CreateRenderer(w->window, -1, 0);
    if (!w->renderer) {
      WriteDebugOutput(std::string("display: no renderer for \"") + c.title + "\": " + SDL_GetError() + "\n");
    }
  }
  SdlWindow& created = *w;
  windows_[c.window] = std::move(w);
  return created;
}

// Shapes the window by the image's key colour when the key pixels changed; only `area` of the
// image can have changed since the last call. Where the window system cannot shape (Wayland),
// the window stays a plain rectangle.
void SdlDisplay::SdlThread::UpdateShape(std::uint64_t handle, SdlWindow& w, const Rect& area) {
  const Surface& image = w.image;
  bool changed = !w.shapeSet;
  Rect check = area.Intersect(image.Bounds());
  if (w.shapeMask.size() != image.Pixels().size()) {
    w.shapeMask.assign(image.Pixels().size(), 0);
    check = image.Bounds();
    changed = true;
  }
  for (int y = check.top; y < check.bottom; ++y) {
    const std::uint32_t* row = image.Row(y);
    std::uint8_t* mask = w.shapeMask.data() + static_cast<std::size_t>(y) * image.Width();
    for (int x = check.left; x < check.right; ++x) {
      const std::uint8_t opaque = (row[x] & 0x00FFFFFF) != kShapeKey ? 1 : 0;
      changed |= mask[x] != opaque;
      mask[x] = opaque;
    }
  }
  if (!changed) return;
  w.shaped = ShapeByColorKey(w.window, image, kShapeKey);
  w.shapeSet = true;
  std::lock_guard<std::mutex> lock(display_.mutex_);
  display_.shaped_[handle] = w.shaped;
}

// Brings the window's image up to date with the latest present. Returns the part that changed.
Rect SdlDisplay::SdlThread::TakeLatest(std::uint64_t handle, SdlWindow& w) {
  std::lock_guard<std::mutex> lock(display_.mutex_);
  auto it = display_.latest_.find(handle);
  if (it == display_.latest_.end()) return {};
  const Rect undrawn = std::exchange(it->second.undrawn, Rect{});
  return KeepImage(w.image, it->second.image, undrawn);
}

// Draws `area` of the image, or all of it when the window's size or surface is new.
void SdlDisplay::SdlThread::Draw(std::uint64_t handle, SdlWindow& w, Rect area) {
  if (!w.window || w.image.IsEmpty()) return;
  int width = 0, height = 0;
  SDL_GetWindowSize(w.window, &width, &height);
  const int wantedWidth = w.image.Width() / density_, wantedHeight = w.image.Height() / density_;
  if (width != wantedWidth || height != wantedHeight) {
    SDL_SetWindowSize(w.window, wantedWidth, wantedHeight);
    area = w.image.Bounds();
  }
  if (!(w.renderer ? DrawWithRenderer(handle, w, area) : DrawOnSurface(handle, w, area))) return;
  Trace(w);
  std::lock_guard<std::mutex> lock(display_.mutex_);
  ++display_.presented_[handle];
  display_.changed_.NotifyAll();
}

bool SdlDisplay::SdlThread::DrawOnSurface(std::uint64_t handle, SdlWindow& w, Rect area) {
  // The window surface first: making it may replace the X window, and with it any shape.
  SDL_Surface* target = SDL_GetWindowSurface(w.window);
  if (!target) return false;
  if (target != w.target) {
    w.target = target;
    w.shapeSet = false;
    area = w.image.Bounds();
  }
  UpdateShape(handle, w, area);
  area = area.Intersect(Rect{0, 0, std::min(target->w, w.image.Width()), std::min(target->h, w.image.Height())});
  if (area.IsEmpty()) return true;
  const std::uint32_t* from = w.image.Row(area.top) + area.left;
  auto* to = static_cast<std::uint8_t*>(target->pixels) + static_cast<std::ptrdiff_t>(area.top) * target->pitch +
             static_cast<std::ptrdiff_t>(area.left) * target->format->BytesPerPixel;
  if (SDL_ConvertPixels(area.Width(), area.Height(), SDL_PIXELFORMAT_RGB888, from, w.image.Width() * 4,
                        target->format->format, to, target->pitch) == 0) {
    const SDL_Rect rect{area.left, area.top, area.Width(), area.Height()};
    SDL_UpdateWindowSurfaceRects(w.window, &rect, 1);
  }
  return true;
}

// The image goes to the screen pixel for pixel when the window has its size in pixels (the
// usual case); after the compositor changes the window's density (moved to another screen) it
// is stretched to fit rather than cut.
bool SdlDisplay::SdlThread::DrawWithRenderer(std::uint64_t handle, SdlWindow& w, Rect area) {
  int width = 0, height = 0;
  if (w.texture) SDL_QueryTexture(w.texture, nullptr, nullptr, &width, &height);
  if (width != w.image.Width() || height != w.image.Height()) {
    if (w.texture) SDL_DestroyTexture(w.texture);
    w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w.image.Width(),
                                  w.image.Height());
    area = w.image.Bounds();
  }
  if (!w.texture) return false;
  area = area.Intersect(w.image.Bounds());
  if (!area.IsEmpty()) {
    const SDL_Rect rect{area.left, area.top, area.Width(), area.Height()};
    if (SDL_UpdateTexture(w.texture, &rect, w.image.Row(area.top) + area.left, w.image.Width() * 4) != 0) return false;
  }
  // The renderer's back buffer holds nothing reliable after a present: the whole texture again.
  if (SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr) != 0) return false;
  UpdateShape(handle, w, area);
  SDL_RenderPresent(w.renderer);
  return true;
}

// Says once per window, on the debug channel, how big it came out: in SDL's window units and in
// the screen pixels it was drawn at.
void SdlDisplay::SdlThread::Trace(SdlWindow& w) {
  if (w.traced || !DebugOutputEnabled()) return;
  w.traced = true;
  int width = 0, height = 0, pixelWidth = 0, pixelHeight = 0;
  SDL_GetWindowSize(w.window, &width, &height);
  if (w.renderer) {
    SDL_GetRendererOutputSize(w.renderer, &pixelWidth, &pixelHeight);
  } else if (const SDL_Surface* surface = SDL_GetWindowSurface(w.window)) {
    pixelWidth = surface->w;
    pixelHeight = surface->h;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  WriteDebugOutput("display: " + std::string(driver != nullptr ? driver : "none") + " scale " + std::to_string(scale_) +
                   ", window " + std::to_string(width) + "x" + std::to_string(height) + ", " +
                   std::to_string(pixelWidth) + "x" + std::to_string(pixelHeight) + " screen pixels\n");
}

void SdlDisplay::SdlThread::Apply(const Command& c) {
  auto it = windows_.find(c.window);
  SdlWindow* w = it == windows_.end() ? nullptr : it->second.get();
  switch (c.kind) {
    case Command::Kind::Show:
      if (!w) w = &Create(c);
      if (!w->window) return;
      w->rect = c.rect;
      SDL_SetWindowPosition(w->window, ToUnits(c.rect.left), ToUnits(c.rect.top));
      SDL_ShowWindow(w->window);
      SDL_RaiseWindow(w->window);
      TakeLatest(c.window, *w);
      Draw(c.window, *w, w->image.Bounds());
      return;
    case Command::Kind::Hide:
      if (w && w->window) SDL_HideWindow(w->window);
      return;
    case Command::Kind::Move:
      if (!w || !w->window) return;
      w->rect = c.rect;
      SDL_SetWindowPosition(w->window, ToUnits(c.rect.left), ToUnits(c.rect.top));
      return;
    case Command::Kind::Destroy:
      SetBusy(c.window, false);
      windows_.erase(c.window);
      return;
    case Command::Kind::Present:
      if (!w) return;  // not shown yet: the show takes the latest image
      w->rect = c.rect;
      Draw(c.window, *w, TakeLatest(c.window, *w));
      return;
    case Command::Kind::Raise:
      if (w && w->window) SDL_RaiseWindow(w->window);
      return;
    case Command::Kind::Busy: SetBusy(c.window, true); return;
    case Command::Kind::Idle: SetBusy(c.window, false); return;
  }
}

// SDL has one pointer image for all of a program's windows: the busy one while any window wants
// it. The pointer is drawn by the window system, so the windows' pixels stay as they are.
void SdlDisplay::SdlThread::SetBusy(std::uint64_t handle, bool busy) {
  const bool wasBusy = !busy_.empty();
  if (busy) {
    busy_.insert(handle);
  } else {
    busy_.erase(handle);
  }
  if (wasBusy == !busy_.empty()) return;
  if (busy_.empty()) {
    SDL_SetCursor(SDL_GetDefaultCursor());
    return;
  }
  if (!busyCursor_) busyCursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
  if (busyCursor_) SDL_SetCursor(busyCursor_);
}

template <class Give>
void SdlDisplay::SdlThread::ToSystem(Give&& give) {
  std::lock_guard<std::mutex> lock(display_.systemMutex_);
  if (display_.system_) give(*display_.system_);
}

void SdlDisplay::SdlThread::Dispatch(const SDL_Event& event) {
  switch (event.type) {
    case SDL_MOUSEMOTION: {
      auto [handle, w] = FindBySdlId(event.motion.windowID);
      if (!w) return;
      const Point p{w->rect.left + ToWindowPixels(event.motion.x), w->rect.top + ToWindowPixels(event.motion.y)};
      ToSystem([&](WindowSystem& s) { s.InputMouseMove(p); });
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      auto [handle, w] = FindBySdlId(event.button.windowID);
      if (!w) return;
      if (event.button.button != SDL_BUTTON_LEFT && event.button.button != SDL_BUTTON_RIGHT) return;
      const Point p{w->rect.left + ToWindowPixels(event.button.x), w->rect.top + ToWindowPixels(event.button.y)};
      const MouseButton button = event.button.button == SDL_BUTTON_LEFT ? MouseButton::Left : MouseButton::Right;
      const bool down = event.type == SDL_MOUSEBUTTONDOWN;
      ToSystem([&](WindowSystem& s) { s.InputMouseButton(button, down, p); });
      return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const std::uint32_t vk = VirtualKeyOf(event.key.keysym.sym);
      if (vk == 0) return;
      const bool down = event.type == SDL_KEYDOWN;
      const KeyModifiers modifiers{.alt = (event.key.keysym.mod & KMOD_ALT) != 0,
                                   .shift = (event.key.keysym.mod & KMOD_SHIFT) != 0};
      ToSystem([&](WindowSystem& s) { s.InputKey(vk, down, modifiers); });
      return;
    }
    case SDL_WINDOWEVENT: {
      auto [handle, w] = FindBySdlId(event.window.windowID);
      if (!w) return;
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
        ToSystem([](WindowSystem& s) { s.InputMouseLeave(); });
      } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        const WindowHandle target{handle};
        ToSystem([&](WindowSystem& s) { s.InputCloseRequest(target); });
      } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
        Draw(handle, *w, w->image.Bounds());
      }
      return;
    }
    default: return;
  }
}

bool SdlDisplay::OpenVideo() {
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Plain framebuffer updates on X11: no GL context (often missing on virtual servers) for a
  // dialog. Wayland windows have no framebuffer in SDL and are drawn through a renderer.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // SDL would turn Ctrl+C and SIGTERM into a quit event, and a close of the last window too.
  // Signals keep their usual meaning, a close is the dialogs' business: SDL_QUIT then means only
  // that the display went away.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // The windows are borderless: Wayland window decorations would only add a library to load.
  SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
  NoteX11ProtocolErrors();
  const WaylandSession wayland = ProbeWaylandSession();
  Video video = StartVideo(wayland.videoDrivers);
  // SDL's Wayland windows need EGL; without it the program is an X11 client of XWayland.
  if (!video.error.empty() && video.driver == "wayland" && wayland.videoDrivers == "wayland,x11") {
    const std::string waylandError = video.error;
    video = StartVideo("x11");
    if (!video.error.empty()) video.error = waylandError + "; " + video.error;
  }
  if (!video.error.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    startFailed_ = true;
    startError_ = video.error;
    changed_.NotifyAll();
    return false;
  }
  NoteX11ProtocolErrors();
  const bool nativeWayland = video.driver == "wayland";
  SDL_Rect bounds;
  const int scale = scale_ > 0 ? scale_ : DesktopScale(nativeWayland ? wayland.outputScale : 0);
  std::lock_guard<std::mutex> lock(mutex_);
  scale_ = scale;
  density_ = video.density;
  highDensity_ = nativeWayland;
  // The bounds are in SDL's window units.
  if (SDL_GetDisplayBounds(0, &bounds) == 0) {
    const auto toPixels = [&](int units) { return units * density_ / scale; };
    screen_ =
        Rect{toPixels(bounds.x), toPixels(bounds.y), toPixels(bounds.x + bounds.w), toPixels(bounds.y + bounds.h)};
  }
  started_ = true;
  changed_.NotifyAll();
  return true;
}

void SdlDisplay::Run() {
  if (!OpenVideo()) return;
  {
    SdlThread thread(*this);
    for (;;) {
      SDL_Event event;
      const bool got = thread.NextEvent(event, kWorkCheckMs);
      std::deque<Command> work;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) break;
        work.swap(commands_);
      }
      if ((got && event.type == SDL_QUIT) || X11ConnectionBroken()) {
        Ended();
        break;
      }
      for (const Command& c : work) thread.Apply(c);
      if (got) thread.Dispatch(event);
    }
  }
  if (!ended_) SDL_Quit();  // a display that is gone cannot be closed: see ~SdlThread
}

// Nothing can be shown or asked of a display that is gone, and SDL would only report the broken
// connection again and again: the thread tells the window system once and then just waits.
void SdlDisplay::Ended() {
  Warn("the display has gone away; the updater ends (after the verdict, when a transfer runs)");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    commands_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(systemMutex_);
    if (system_) system_->InputDisplayEnded();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.WaitUntil(lock, std::nullopt, [this] { return stopping_; });
}

}  // namespace platform
