#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "toolkit/graphics/PngReader.h"
#include "toolkit/graphics/Surface.h"
#include "toolkit/windowing/Display.h"
#include "toolkit/windowing/Window.h"

namespace platform {

// Whose windows these are, for the desktop: the id by which task bars and window lists tie them
// to the program's desktop entry (X11's WM_CLASS and the Wayland app id), and the picture they
// show for them.
struct WindowIdentity {
  std::string appId;  // empty: SDL's default (the executable's name)
  ArgbImage icon;     // empty: none of our own
};

// The display on a real screen through SDL2: each shown top-level window is a borderless SDL
// window of its size at its screen position (dialogs centre themselves on the screen), shaped by
// the colour key RGB(255, 0, 255) where the window system allows it, plain borderless otherwise
// (Wayland, where the program is a native client when the compositor can take input).
// Mouse and keyboard input of those windows go into the window system; the window manager's
// close button is the system close. When the display itself goes away (the compositor ends, the
// X server's connection breaks), the window system is told once (InputDisplayEnded) and SDL is
// not asked for anything more until the display object is destroyed.
//
// On a high-density desktop (scale 2, for example) each window is scale times its size on the
// screen and shows the window system's image painted at that density; positions and input are
// turned back into window pixels. As a native Wayland client the window is sized in the
// compositor's logical units and its buffer has the output's density, so that at the output's
// own scale the image reaches the screen pixel for pixel; the compositor places the windows and
// ignores the positions asked for.
//
// SDL runs on a thread of its own, and every SDL call happens there: the Display calls only
// queue work for it. That thread keeps to the real clock whatever clock the windows use.
class SdlDisplay final : public Display {
 public:
  // `scale`: screen pixels per window pixel; 0 takes the desktop's (see ChooseDesktopScale()).
  explicit SdlDisplay(int scale = 0, WindowIdentity identity = {});
  ~SdlDisplay() override;
  SdlDisplay(const SdlDisplay&) = delete;
  SdlDisplay& operator=(const SdlDisplay&) = delete;

  // Starts the SDL thread and opens the video subsystem. Returns false, with a message in
  // `error`, when there is no screen to open (no X server or Wayland compositor answers, and
  // SDL would fall back to a driver that shows nothing).
  bool Start(std::string* error = nullptr);

  // Display.
  void Attach(WindowSystem* system) override;
  Rect ScreenBounds() override;
  int Scale() override;
  void TopLevelShown(WindowHandle window, const Rect& screenRect, std::u16string_view title) override;
  void TopLevelHidden(WindowHandle window) override;
  void TopLevelMoved(WindowHandle window, const Rect& screenRect) override;
  void TopLevelDestroyed(WindowHandle window) override;
  void Present(WindowHandle window, const Surface& image, const Rect& screenRect, const Rect& changed) override;
  void Raise(WindowHandle window) override;
  void TopLevelBusy(WindowHandle window, bool busy) override;

  // Waits (in real time, at most `timeout` ms) until `window` has been put on the screen at least
  // `count` times. For tests and screenshots.
  bool WaitUntilPresented(WindowHandle window, int count, Millis timeout);
  // Whether the SDL window of `window` is shaped by the colour key (false when it is plain).
  bool IsShaped(WindowHandle window);

 private:
  struct Command;
  struct SdlWindow;
  class SdlThread;

  void Queue(Command command);
  void Run();        // the SDL thread
  bool OpenVideo();  // on the SDL thread: SDL's video subsystem; reports the start's outcome
  void Ended();      // on the SDL thread: the display is gone; waits there until destruction

  RealClock clock_;
  std::mutex mutex_;
  Condition changed_{clock_};  // start-up finished, a present done
  std::deque<Command> commands_;
  bool started_ = false;
  bool startFailed_ = false;
  bool stopping_ = false;
  bool ended_ = false;  // the display went away
  std::string startError_;
  Rect screen_{0, 0, 1024, 768};  // in window pixels
  int scale_ = 0;                 // fixed once started
  int density_ = 1;               // screen pixels per SDL window unit, fixed once started
  const WindowIdentity identity_;
  bool highDensity_ = false;  // windows sized in logical units, drawn at the screen's pixels
  // Window -> its latest image and the part of it the SDL thread has not drawn yet. A present
  // copies only what changed into it, and the SDL thread takes only that part out.
  struct Latest {
    Surface image;
    Rect undrawn;
  };
  std::map<std::uint64_t, Latest> latest_;
  std::map<std::uint64_t, int> presented_;  // window -> presents done
  std::map<std::uint64_t, bool> shaped_;

  std::mutex systemMutex_;  // held while input is handed to the system, so Attach(nullptr) waits
  WindowSystem* system_ = nullptr;

  Thread thread_;
};

}  // namespace platform
