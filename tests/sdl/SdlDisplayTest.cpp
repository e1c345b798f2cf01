#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScreenImage.h"
#include "tests/support/XvfbServer.h"
#include "toolkit/graphics/Graphics.h"
#include "toolkit/sdl/DesktopScale.h"
#include "toolkit/sdl/SdlDisplay.h"
#include "toolkit/sdl/WaylandSession.h"
#include "toolkit/windowing/Window.h"
#include "toolkit/windowing/WindowSystem.h"

extern char** environ;

namespace {

using namespace platform;
using testsupport::FindProgram;

int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr ColorRef kRed = Rgb(255, 0, 0);
constexpr ColorRef kBlue = Rgb(0, 0, 255);

// Left half red, right half blue, a see-through square at the top left.
class PatternWindow : public platform::Window {
 public:
  ~PatternWindow() override { Destroy(); }
  int releases = 0;
  Point lastRelease;
  bool timedOut = false;

 protected:
  LResult HandleMessage(MessageId message, WParam wParam, LParam lParam) override {
    switch (message) {
      case WM_PAINT: {
        Canvas& canvas = CanvasOf(wParam);
        const Rect client = ClientRect();
        FillRect(canvas, Rect{0, 0, client.right / 2, client.bottom}, kRed);
        FillRect(canvas, Rect{client.right / 2, 0, client.right, client.bottom}, kBlue);
        FillRect(canvas, Rect{0, 0, 20, 20}, Rgb(255, 0, 255));
        return 0;
      }
      case WM_LBUTTONUP:
        ++releases;
        lastRelease = PointFromLParam(lParam);
        return 0;
      case WM_TIMER: timedOut = true; return 0;
      default: return DefaultProcessing(message, wParam, lParam);
    }
  }
};

std::uint32_t RootPixel(::Display* x, int px, int py) {
  XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xFFFFFFFF;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return static_cast<std::uint32_t>(pixel & 0xFFFFFF);
}

// An 800 x 600 X server of its own for each test, named by DISPLAY.
class SdlDisplayOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    std::string error;
    ASSERT_TRUE(server_.Start(xvfb, "800x600x24", error)) << error;
    setenv("DISPLAY", server_.Display().c_str(), 1);
  }

 private:
  testsupport::XvfbServer server_;
};

TEST_F(SdlDisplayOnXvfb, ShowsPaintedWindowCentredAndTakesClicks) {
  std::string error;
  RealClock clock;
  SdlDisplay display;
  ASSERT_TRUE(display.Start(&error)) << error;
  EXPECT_EQ(display.ScreenBounds(), (Rect{0, 0, 800, 600}));
  {
    WindowSystem system(clock, display);
    PatternWindow window;
    ASSERT_TRUE(window.CreateTopLevel(system, u"Pattern", u"pattern", WS_POPUP | WS_VISIBLE, Rect{300, 250, 500, 350}));
    system.ProcessPendingMessages();
    ASSERT_TRUE(display.WaitUntilPresented(window.Handle(), 1, 20000));

    ::Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(RootPixel(x, 350, 300), PixelOf(kRed));
    EXPECT_EQ(RootPixel(x, 450, 300), PixelOf(kBlue));
    EXPECT_EQ(RootPixel(x, 499, 349), PixelOf(kBlue));
    EXPECT_EQ(RootPixel(x, 250, 300), 0u);  // the black root outside the window
    // The key-coloured corner is cut out of a shaped window and shows the root behind it.
    EXPECT_EQ(RootPixel(x, 305, 255), display.IsShaped(window.Handle()) ? 0u : 0xFF00FFu);
    XCloseDisplay(x);

    const std::string xdotool = FindProgram("xdotool");
    if (!xdotool.empty()) {
      ASSERT_EQ(RunProgram({xdotool, "mousemove", "--sync", "420", "310", "click", "1"}), 0);
      window.SetTimer(1, 20000);  // gives up instead of hanging
      while (window.releases == 0 && !window.timedOut) {
        Message message;
        ASSERT_TRUE(system.GetMessage(message));
        system.DispatchMessage(message);
      }
      EXPECT_EQ(window.releases, 1);
      EXPECT_EQ(window.lastRelease, (Point{120, 60}));
    }
  }
}

// Presents carry only the part of the image that changed (a progress step is a thin strip):
// the screen must still end up showing the latest image whole, when presents come faster than
// the SDL thread draws them too, and a change of the see-through colour inside a small part
// must still reshape the window.
TEST_F(SdlDisplayOnXvfb, PartialPresentsKeepTheScreenEqualToTheLatestImage) {
  std::string error;
  SdlDisplay display(1);
  ASSERT_TRUE(display.Start(&error)) << error;
  const WindowHandle window{7};
  const Rect onScreen{100, 100, 300, 200};
  Surface image(200, 100, PixelOf(kBlue));
  image.Fill(Rect{0, 0, 20, 20}, 0xFF00FF);  // see-through corner
  display.TopLevelShown(window, onScreen, u"partial");
  display.Present(window, image, onScreen, image.Bounds());
  ASSERT_TRUE(display.WaitUntilPresented(window, 1, 20000));

  // A bar grows in ten steps, each presented with only its new strip; no waiting in between.
  for (int step = 1; step <= 10; ++step) {
    const Rect strip{(step - 1) * 15, 60, step * 15, 70};
    image.Fill(strip, PixelOf(kRed));
    display.Present(window, image, onScreen, strip);
  }
  const Rect corner{0, 0, 20, 20};
  image.Fill(corner, PixelOf(kRed));  // the corner stops being see-through
  display.Present(window, image, onScreen, corner);
  const Rect marker{190, 90, 200, 100};
  image.Fill(marker, PixelOf(kRed));
  display.Present(window, image, onScreen, marker);

  ::Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  // The last present has been drawn once its marker is on the screen (bounded wait).
  for (int tries = 0; tries < 400 && RootPixel(x, 295, 195) != PixelOf(kRed); ++tries) {
    display.WaitUntilPresented(window, 1 << 30, 50);
  }
  const testsupport::Image screen = testsupport::GrabScreen(x, onScreen.left, onScreen.top, 200, 100);
  XCloseDisplay(x);
  ASSERT_EQ(screen.width, 200);
  int wrong = 0;
  for (int py = 0; py < 100; ++py) {
    for (int px = 0; px < 200; ++px) wrong += screen.At(px, py) != image.Pixel(px, py);
  }
  // A window still cut to the old shape would show the black root at the corner.
  EXPECT_EQ(wrong, 0) << "pixels that differ from the latest image";
}

}  // namespace

TEST(DesktopScale, ReadsXftDpiInStepsOf96) {
  struct Case {
    const char* resources;
    int scale;
  };
  for (const Case& c : {Case{"Xft.dpi:\t192\n", 2}, Case{"Xcursor.size:\t24\nXft.dpi:\t96\n", 1},
                        Case{"Xft.dpi: 144\n", 2}, Case{"Xft.dpi:\t120", 1}, Case{"Xft.dpi:\t960\n", 4},
                        Case{"Xft.dpi:\tlarge\n", 0}, Case{"Xcursor.size:\t24\n", 0}, Case{"", 0}}) {
    EXPECT_EQ(platform::ScaleFromXResources(c.resources), c.scale) << c.resources;
  }
  EXPECT_EQ(platform::ScaleFromXResources(nullptr), 0);
}

// GDK_SCALE first, then a native Wayland client's output scale, then Xft.dpi, then 1; at most 4.
TEST(DesktopScale, TakesTheFirstSourceThatSaysAScale) {
  struct Case {
    platform::ScaleSources sources;
    int scale;
  };
  for (const Case& c : {Case{{0, 0, 0}, 1}, Case{{0, 2, 0}, 2}, Case{{0, 2, 1}, 2}, Case{{0, 0, 2}, 2},
                        Case{{1, 2, 2}, 1}, Case{{3, 2, 0}, 3}, Case{{0, 6, 0}, 4}, Case{{0, 1, 2}, 1}}) {
    EXPECT_EQ(platform::ChooseDesktopScale(c.sources), c.scale)
        << c.sources.environment << " " << c.sources.outputScale << " " << c.sources.xResources;
  }
}

// The densest output wins; outputs that never said their scale count for nothing.
TEST(DesktopScale, WaylandOutputsGiveTheirLargestScale) {
  EXPECT_EQ(platform::ScaleFromOutputs({}), 0);
  EXPECT_EQ(platform::ScaleFromOutputs({0}), 0);
  EXPECT_EQ(platform::ScaleFromOutputs({1}), 1);
  EXPECT_EQ(platform::ScaleFromOutputs({1, 2, 0}), 2);
  EXPECT_EQ(platform::ScaleFromOutputs({3, 1}), 3);
}
