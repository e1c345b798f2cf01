#include <gtest/gtest.h>

#include <png.h>

// After GoogleTest: Xlib's macros (None, Bool, Status) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ScreenImage.h"
#include "tests/support/XvfbServer.h"

using testsupport::ChildProcess;
using testsupport::FindProgram;
using testsupport::GrabScreen;
using testsupport::Image;
using testsupport::ReadPng;
using testsupport::RunProgram;
using testsupport::XvfbServer;

namespace {

constexpr int kDialogWidth = 500;
constexpr int kDialogHeight = 353;
// The action button: 174 x 45 at x 307, 59 pixels above the bottom edge.
constexpr int kButtonCentreX = 307 + 174 / 2;
constexpr int kButtonCentreY = kDialogHeight - 59 + 45 / 2;

// The X server as the user sees it: where our dialog is and what it shows.
class XScreen {
 public:
  explicit XScreen(const std::string& display) : x_(XOpenDisplay(display.c_str())) {}
  ~XScreen() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  bool IsOpen() const { return x_ != nullptr; }

  // The top-left corner of a mapped window of the dialog's size (times `scale`), in root
  // coordinates.
  std::optional<std::pair<int, int>> FindDialog(int scale = 1) {
    return Find(DefaultRootWindow(x_), kDialogWidth * scale, kDialogHeight * scale);
  }

  // What a desktop set to `dpi` tells its programs through the X resources.
  void SetXftDpi(int dpi) {
    const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(x_, DefaultRootWindow(x_), XInternAtom(x_, "RESOURCE_MANAGER", False), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources.c_str()),
                    static_cast<int>(resources.size()));
    XSync(x_, False);
  }

  Image Grab(int left, int top, int width, int height) { return GrabScreen(x_, left, top, width, height); }

 private:
  std::optional<std::pair<int, int>> Find(::Window window, int width, int height) {
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x_, window, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<std::pair<int, int>> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x_, children[i], &a) && a.map_state == IsViewable && a.width == width &&
          a.height == height) {
        int rx = 0, ry = 0;
        ::Window child;
        XTranslateCoordinates(x_, children[i], root, 0, 0, &rx, &ry, &child);
        found = std::make_pair(rx, ry);
      } else {
        found = Find(children[i], width, height);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* x_;
};

int Differences(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return a.width * a.height + 1;
  int differing = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
  return differing;
}

std::string LastPng(const std::string& folder) {
  std::string last;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().string();
    if (name.ends_with(".png") && name > last) last = name;
  }
  return last;
}

// Waits in real time (this is a separate process on a real X server), checking every 100 ms.
template <class Pred>
bool Eventually(Pred ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A private folder for each test, and the X server and the tool that clicks in it.
class ProgramUnderXvfb : public testing::Test {
 protected:
  void SetUp() override {
    xvfb = FindProgram("Xvfb");
    xdotool = FindProgram("xdotool");
    if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    char name[] = "/tmp/rirud-xvfb-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder = name;
  }
  void TearDown() override {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  std::string xvfb;
  std::string xdotool;
  std::string folder;
};

}  // namespace

TEST_F(ProgramUnderXvfb, UpgradeNowClickedInARealWindowShowsTheResult) {
  const std::string reference = folder + "/headless", shots = folder + "/window";
  // The keyboard with product id 0074 is found again by polling after its restart.
  const std::string device = "--simulate=keyboard,pid=0074,restart-ms=300";
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + folder, "XDG_STATE_HOME=" + folder + "/state",
                                        "RIRUD_UVARIZA_SETTINGS=" + folder + "/none", "LC_ALL=", "LANG=C"};

  // The same upgrade headless first: its last screenshot is the result screen as the program
  // draws it, and its report says which result that is.
  const auto headless = RunProgram({RIRUD_PROGRAM, device, "--headless", "--yes", "--screenshots", reference}, env);
  ASSERT_EQ(headless.status, 0) << headless.output;
  ASSERT_NE(headless.output.find("Firmware upgrade was successful!"), std::string::npos) << headless.output;
  const std::optional<Image> resultScreen = ReadPng(LastPng(reference));
  ASSERT_TRUE(resultScreen);

  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(xvfb, "1280x800x24", error)) << error;
  std::vector<std::string> windowEnv = env;
  windowEnv.push_back("DISPLAY=" + server.Display());
  ChildProcess program;
  ASSERT_TRUE(program.Start({RIRUD_PROGRAM, device, "--screenshots", shots}, windowEnv));

  XScreen screen(server.Display());
  ASSERT_TRUE(screen.IsOpen());
  std::optional<std::pair<int, int>> at;
  ASSERT_TRUE(Eventually([&] { return (at = screen.FindDialog()).has_value(); }, std::chrono::seconds(30)))
      << program.ReadErrors();
  ASSERT_TRUE(
      Eventually([&] { return std::filesystem::exists(shots + "/001-upgrade.png"); }, std::chrono::seconds(30)));

  const std::string x = std::to_string(at->first + kButtonCentreX), y = std::to_string(at->second + kButtonCentreY);
  const std::vector<std::string> displayEnv = {"DISPLAY=" + server.Display()};
  ASSERT_EQ(RunProgram({xdotool, "mousemove", x, y, "click", "1"}, displayEnv).status, 0);

  // The real window ends up showing exactly the result screen of the headless run.
  Image shown;
  const bool same = Eventually(
      [&] {
        shown = screen.Grab(at->first, at->second, kDialogWidth, kDialogHeight);
        return Differences(shown, *resultScreen) == 0;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(same) << Differences(shown, *resultScreen) << " pixels differ from the result screen; "
                    << program.ReadErrors();

  // EXIT ends the program.
  ASSERT_EQ(RunProgram({xdotool, "mousemove", x, y, "click", "1"}, displayEnv).status, 0);
  EXPECT_EQ(program.Wait(std::chrono::seconds(30)), 0) << program.ReadErrors();
}

// Ctrl+C in the terminal, or SIGTERM from the session, ends the windowed program.
TEST_F(ProgramUnderXvfb, InterruptEndsTheWindowedProgram) {
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(xvfb, "1280x800x24", error)) << error;

  for (const int signal : {SIGINT, SIGTERM}) {
    ChildProcess program;
    ASSERT_TRUE(program.Start({RIRUD_PROGRAM, "--simulate"},
                              {"DISPLAY=" + server.Display(), "XDG_RUNTIME_DIR=" + folder, "LANG=C"}));
    XScreen screen(server.Display());
    ASSERT_TRUE(Eventually([&] { return screen.FindDialog().has_value(); }, std::chrono::seconds(30)));
    kill(program.Pid(), signal);
    const std::optional<int> status = program.Wait(std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value()) << "still running after signal " << signal;
    EXPECT_EQ(*status, 128 + signal);
  }
}

// A desktop at 192 dpi: the window is twice the dialog's size, and UPGRADE NOW and then EXIT are
// clicked where they are drawn at that scale.
TEST_F(ProgramUnderXvfb, HighDensityDesktopDoublesTheWindowAndTakesClicksAtScale) {
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(xvfb, "2560x1600x24", error)) << error;
  XScreen screen(server.Display());
  ASSERT_TRUE(screen.IsOpen());
  screen.SetXftDpi(192);

  ChildProcess program;
  ASSERT_TRUE(program.Start({RIRUD_PROGRAM, "--simulate=keyboard,pid=0074,restart-ms=300"},
                            {"DISPLAY=" + server.Display(), "XDG_RUNTIME_DIR=" + folder,
                             "RIRUD_UVARIZA_SETTINGS=" + folder + "/none", "GDK_SCALE=", "LC_ALL=", "LANG=C"}));
  std::optional<std::pair<int, int>> at;
  ASSERT_TRUE(Eventually([&] { return (at = screen.FindDialog(2)).has_value(); }, std::chrono::seconds(30)))
      << program.ReadErrors();
  const std::string x = std::to_string(at->first + 2 * kButtonCentreX);
  const std::string y = std::to_string(at->second + 2 * kButtonCentreY);
  const std::vector<std::string> displayEnv = {"DISPLAY=" + server.Display()};
  // Clicked there once a second: UPGRADE NOW on the offer, nothing while the upgrade runs, EXIT on
  // the result. Clicks anywhere else would never end the program with status 0.
  const std::optional<int> status = [&]() -> std::optional<int> {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
      RunProgram({xdotool, "mousemove", x, y, "click", "1"}, displayEnv);
      if (const auto ended = program.Wait(std::chrono::seconds(1))) return ended;
    }
    return std::nullopt;
  }();
  ASSERT_TRUE(status.has_value()) << program.ReadErrors();
  EXPECT_EQ(*status, 0) << program.ReadErrors();
}
