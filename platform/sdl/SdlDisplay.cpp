#include "platform/sdl/SdlDisplay.h"

#include <SDL.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windowing/Messages.h"
#include "platform/TextEncoding.h"
#include "platform/windowing/WindowSystem.h"
#include "platform/sdl/DesktopScale.h"
#include "platform/sdl/WaylandSession.h"
#include "platform/sdl/X11Shape.h"

namespace platform {

namespace {

// Pixels of exactly this colour are not part of a shaped window.
constexpr std::uint32_t kShapeKey = 0x00FF00FF;


// The virtual-key code of an SDL key, or 0 for keys the dialogs do not care about.
std::uint32_t VirtualKeyOf(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<std::uint32_t>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<std::uint32_t>('0' + (key - SDLK_0));
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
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

}  // namespace

struct SdlDisplay::Command {
  enum class Kind { Show, Hide, Move, Destroy, Present, Raise } kind;
  std::uint64_t window = 0;
  Rect rect;
  std::string title;
  std::shared_ptr<Surface> image;
};

// An SDL window and what it shows. Lives on the SDL thread only.
struct SdlDisplay::SdlWindow {
  SDL_Window* window = nullptr;
  bool shaped = false;    // the key colour is cut out
  bool shapeSet = false;  // shaping was tried for shapeMask
  Rect rect;
  std::shared_ptr<Surface> image;
  std::vector<std::uint8_t> shapeMask;  // 1 where the image is not the key colour

  ~SdlWindow() {
    if (window) SDL_DestroyWindow(window);
  }
};

SdlDisplay::SdlDisplay(int scale) : scale_(scale) {}

SdlDisplay::~SdlDisplay() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    if (started_) {
      SDL_Event wake{};
      wake.type = wakeEvent_;
      SDL_PushEvent(&wake);
    }
  }
  if (thread_.Joinable()) thread_.Join();
}

bool SdlDisplay::Start(std::string* error) {
  thread_ = clock_.StartThread([this] { Run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.WaitUntil(lock, std::nullopt, [this] { return started_ || startFailed_; });
  if (startFailed_ && error) *error = startError_;
  return started_;
}

void SdlDisplay::Queue(Command command) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_ || stopping_) return;
  // A newer image replaces one not yet shown, so a fast painter never builds a backlog.
  if (command.kind == Command::Kind::Present) {
    for (Command& queued : commands_) {
      if (queued.kind == Command::Kind::Present && queued.window == command.window) {
        queued = std::move(command);
        return;
      }
    }
  }
  commands_.push_back(std::move(command));
  SDL_Event wake{};
  wake.type = wakeEvent_;
  SDL_PushEvent(&wake);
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
  Queue(Command{Command::Kind::Show, window.value, screenRect, ToUtf8(title), nullptr});
}

void SdlDisplay::TopLevelHidden(WindowHandle window) { Queue(Command{Command::Kind::Hide, window.value, {}, {}, nullptr}); }

void SdlDisplay::TopLevelMoved(WindowHandle window, const Rect& screenRect) {
  Queue(Command{Command::Kind::Move, window.value, screenRect, {}, nullptr});
}

void SdlDisplay::TopLevelDestroyed(WindowHandle window) {
  Queue(Command{Command::Kind::Destroy, window.value, {}, {}, nullptr});
}

// The SDL thread draws the whole image (and checks its shape) on each present, so `changed` is
// not used here.
void SdlDisplay::Present(WindowHandle window, const Surface& image, const Rect& screenRect, const Rect& /*changed*/) {
  Queue(Command{Command::Kind::Present, window.value, screenRect, {}, std::make_shared<Surface>(image)});
}

void SdlDisplay::Raise(WindowHandle window) { Queue(Command{Command::Kind::Raise, window.value, {}, {}, nullptr}); }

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
  explicit SdlThread(SdlDisplay& display) : display_(display), scale_(std::max(display.scale_, 1)) {}
  ~SdlThread() { windows_.clear(); }  // before SDL_Quit
  SdlThread(const SdlThread&) = delete;
  SdlThread& operator=(const SdlThread&) = delete;

  void Apply(const Command& command);
  void Dispatch(const SDL_Event& event);

 private:
  std::pair<std::uint64_t, SdlWindow*> FindBySdlId(std::uint32_t id);
  SdlWindow& Create(const Command& command);
  void Draw(std::uint64_t handle, SdlWindow& window);
  void UpdateShape(std::uint64_t handle, SdlWindow& window);
  template <class Give>
  void ToSystem(Give&& give);

  SdlDisplay& display_;
  const int scale_;
  std::map<std::uint64_t, std::unique_ptr<SdlWindow>> windows_;
};

std::pair<std::uint64_t, SdlDisplay::SdlWindow*> SdlDisplay::SdlThread::FindBySdlId(std::uint32_t id) {
  for (auto& [handle, w] : windows_) {
    if (w->window && SDL_GetWindowID(w->window) == id) return {handle, w.get()};
  }
  return {0, nullptr};
}

SdlDisplay::SdlWindow& SdlDisplay::SdlThread::Create(const Command& c) {
  auto w = std::make_unique<SdlWindow>();
  w->rect = c.rect;
  const int width = std::max(c.rect.Width(), 1) * scale_, height = std::max(c.rect.Height(), 1) * scale_;
  w->window = SDL_CreateWindow(c.title.c_str(), c.rect.left * scale_, c.rect.top * scale_, width, height,
                               SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  SdlWindow& created = *w;
  windows_[c.window] = std::move(w);
  return created;
}

// Shapes the window by the image's key colour when the key pixels changed. Where the window
// system cannot shape (Wayland), the window stays a plain rectangle.
void SdlDisplay::SdlThread::UpdateShape(std::uint64_t handle, SdlWindow& w) {
  std::vector<std::uint8_t> mask(w.image->Pixels().size());
  std::transform(w.image->Pixels().begin(), w.image->Pixels().end(), mask.begin(),
                 [](std::uint32_t p) { return (p & 0x00FFFFFF) != kShapeKey ? 1 : 0; });
  if (w.shapeSet && mask == w.shapeMask) return;
  w.shaped = ShapeByColorKey(w.window, *w.image, kShapeKey);
  w.shapeMask = std::move(mask);
  w.shapeSet = true;
  std::lock_guard<std::mutex> lock(display_.mutex_);
  display_.shaped_[handle] = w.shaped;
}

void SdlDisplay::SdlThread::Draw(std::uint64_t handle, SdlWindow& w) {
  if (!w.window || !w.image || w.image->IsEmpty()) return;
  int width = 0, height = 0;
  SDL_GetWindowSize(w.window, &width, &height);
  if (width != w.image->Width() || height != w.image->Height()) {
    SDL_SetWindowSize(w.window, w.image->Width(), w.image->Height());
  }
  // The window surface first: making it may replace the X window, and with it any shape.
  SDL_Surface* target = SDL_GetWindowSurface(w.window);
  if (!target) return;
  UpdateShape(handle, w);
  const int rows = std::min(target->h, w.image->Height());
  const int columns = std::min(target->w, w.image->Width());
  if (SDL_ConvertPixels(columns, rows, SDL_PIXELFORMAT_RGB888, w.image->Pixels().data(), w.image->Width() * 4,
                        target->format->format, target->pixels, target->pitch) == 0) {
    SDL_UpdateWindowSurface(w.window);
  }
  std::lock_guard<std::mutex> lock(display_.mutex_);
  ++display_.presented_[handle];
  display_.changed_.NotifyAll();
}

void SdlDisplay::SdlThread::Apply(const Command& c) {
  auto it = windows_.find(c.window);
  SdlWindow* w = it == windows_.end() ? nullptr : it->second.get();
  switch (c.kind) {
    case Command::Kind::Show:
      if (!w) w = &Create(c);
      if (!w->window) return;
      w->rect = c.rect;
      SDL_SetWindowPosition(w->window, c.rect.left * scale_, c.rect.top * scale_);
      SDL_ShowWindow(w->window);
      SDL_RaiseWindow(w->window);
      Draw(c.window, *w);
      return;
    case Command::Kind::Hide:
      if (w && w->window) SDL_HideWindow(w->window);
      return;
    case Command::Kind::Move:
      if (!w || !w->window) return;
      w->rect = c.rect;
      SDL_SetWindowPosition(w->window, c.rect.left * scale_, c.rect.top * scale_);
      return;
    case Command::Kind::Destroy:
      windows_.erase(c.window);
      return;
    case Command::Kind::Present:
      if (!w) return;  // not shown yet: the image comes again after the show
      w->image = c.image;
      w->rect = c.rect;
      Draw(c.window, *w);
      return;
    case Command::Kind::Raise:
      if (w && w->window) SDL_RaiseWindow(w->window);
      return;
  }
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
      const Point p{w->rect.left + event.motion.x / scale_, w->rect.top + event.motion.y / scale_};
      ToSystem([&](WindowSystem& s) { s.InputMouseMove(p); });
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      auto [handle, w] = FindBySdlId(event.button.windowID);
      if (!w) return;
      if (event.button.button != SDL_BUTTON_LEFT && event.button.button != SDL_BUTTON_RIGHT) return;
      const Point p{w->rect.left + event.button.x / scale_, w->rect.top + event.button.y / scale_};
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
      const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
      ToSystem([&](WindowSystem& s) { s.InputKey(vk, down, alt); });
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
        Draw(handle, *w);
      }
      return;
    }
    default:
      return;  // SDL_QUIT included: closing is the dialogs' business
  }
}

bool SdlDisplay::OpenVideo() {
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Plain framebuffer updates: no GL context (often missing on virtual servers) for a dialog.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // SDL would turn Ctrl+C and SIGTERM into a quit event that nothing here waits for, and the
  // program could then only be ended with SIGKILL. Keep the signals' usual meaning.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The windows are borderless: Wayland window decorations would only add a library to load.
  SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
  const std::string drivers = PreferredVideoDrivers();
  // Over an empty SDL_VIDEODRIVER too, which SDL would otherwise read as "any driver".
  if (!drivers.empty()) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    startFailed_ = true;
    startError_ = std::string("cannot open the display: ") + SDL_GetError();
    changed_.NotifyAll();
    return false;
  }
  // Where no X server or Wayland compositor answers, SDL falls back to drivers that draw into
  // memory: the windows would then be up where nobody can see or click them.
  if (const char* driver = SDL_GetCurrentVideoDriver(); !IsScreenDriver(driver)) {
    SDL_Quit();
    std::lock_guard<std::mutex> lock(mutex_);
    startFailed_ = true;
    startError_ = std::string("no X server or Wayland compositor answers (SDL video driver \"") +
                  (driver != nullptr ? driver : "none") + "\" shows nothing)";
    changed_.NotifyAll();
    return false;
  }
  SDL_Rect bounds;
  const std::uint32_t wake = SDL_RegisterEvents(1);
  const int scale = scale_ > 0 ? scale_ : DesktopScale();
  std::lock_guard<std::mutex> lock(mutex_);
  scale_ = scale;
  if (SDL_GetDisplayBounds(0, &bounds) == 0) {
    screen_ = Rect{bounds.x / scale, bounds.y / scale, (bounds.x + bounds.w) / scale, (bounds.y + bounds.h) / scale};
  }
  wakeEvent_ = wake;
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
      const bool got = SDL_WaitEvent(&event) == 1;
      std::deque<Command> work;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) break;
        work.swap(commands_);
      }
      for (const Command& c : work) thread.Apply(c);
      if (got) thread.Dispatch(event);
    }
  }
  SDL_Quit();
}

}  // namespace platform
