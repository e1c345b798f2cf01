#include <gtest/gtest.h>

#include <png.h>

// After GoogleTest: Xlib's macros (None, Bool, Status) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FolderTest.h"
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

// Where a dialog window is: its X window and its top-left corner in root coordinates.
struct DialogWindow {
  ::Window window = 0;
  int left = 0;
  int top = 0;
};

// The X server as the user and the desktop see it: where our dialog is, what it shows, what it
// says about itself, the pointer over it, and the messages a window manager sends it.
class XScreen {
 public:
  explicit XScreen(const std::string& display) : x_(XOpenDisplay(display.c_str())) {}
  ~XScreen() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  bool IsOpen() const { return x_ != nullptr; }

  // A mapped window of the dialog's size (times `scale`).
  std::optional<DialogWindow> FindDialog(int scale = 1) {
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
  Image Grab(const DialogWindow& dialog) { return Grab(dialog.left, dialog.top, kDialogWidth, kDialogHeight); }

  // A text property as UTF-8 (WM_NAME, _NET_WM_NAME) or, for WM_CLASS, its strings joined by '|'.
  std::string Text(::Window window, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_, window, XInternAtom(x_, property, False), 0, 4096, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success ||
        data == nullptr) {
      return {};
    }
    std::string text(reinterpret_cast<const char*>(data), count);
    XFree(data);
    std::replace(text.begin(), text.end(), '\0', '|');
    return text;
  }

  // The width and height of the first picture in _NET_WM_ICON; nothing without one.
  std::optional<std::pair<long, long>> IconSize(::Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_, window, XInternAtom(x_, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success ||
        data == nullptr || count < 2) {
      if (data != nullptr) XFree(data);
      return std::nullopt;
    }
    const long* values = reinterpret_cast<const long*>(data);
    const std::pair<long, long> size{values[0], values[1]};
    XFree(data);
    return size;
  }

  // The viewable top-level windows whose WM_CLASS is `wmClass` (what a task bar would list).
  int CountWindowsOfClass(const std::string& wmClass) {
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count)) return -1;
    int matching = 0;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x_, children[i], &a) && a.map_state == IsViewable &&
          Text(children[i], "WM_CLASS") == wmClass + "|" + wmClass + "|") {
        ++matching;
      }
    }
    if (children != nullptr) XFree(children);
    return matching;
  }

  // What a window manager sends for its close button, Alt+F4 or a task bar's Close.
  void SendDeleteWindow(::Window window) { SendProtocol(window, XInternAtom(x_, "WM_DELETE_WINDOW", False)); }

  // The desktop's "is it responding?" check: _NET_WM_PING to the window, true once the answer
  // comes back on the root window within `limit`.
  bool Ping(::Window window, std::chrono::milliseconds limit) {
    const ::Window root = DefaultRootWindow(x_);
    XSelectInput(x_, root, SubstructureNotifyMask);
    const Atom ping = XInternAtom(x_, "_NET_WM_PING", False);
    const long stamp = ++pings_;
    SendProtocol(window, ping, stamp);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(x_) > 0) {
        XEvent event;
        XNextEvent(x_, &event);
        if (event.type == ClientMessage && event.xclient.window == root &&
            static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == stamp) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The pointer's picture now, as the server draws it: its size, hot spot and pixels.
  std::vector<unsigned long> CursorImage() {
    XFixesCursorImage* cursor = XFixesGetCursorImage(x_);
    if (cursor == nullptr) return {};
    std::vector<unsigned long> image = {cursor->width, cursor->height, cursor->xhot, cursor->yhot};
    image.insert(image.end(), cursor->pixels,
                 cursor->pixels + static_cast<std::size_t>(cursor->width) * cursor->height);
    XFree(cursor);
    return image;
  }

 private:
  void SendProtocol(::Window window, Atom protocol, long stamp = CurrentTime) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(protocol);
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(x_, window, False, NoEventMask, &event);
    XFlush(x_);
  }

  std::optional<DialogWindow> Find(::Window window, int width, int height) {
    ::Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x_, window, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<DialogWindow> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x_, children[i], &a) && a.map_state == IsViewable && a.width == width &&
          a.height == height) {
        int rx = 0, ry = 0;
        ::Window child;
        XTranslateCoordinates(x_, children[i], root, 0, 0, &rx, &ry, &child);
        found = DialogWindow{children[i], rx, ry};
      } else {
        found = Find(children[i], width, height);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* x_;
  long pings_ = 0;
};

int Differences(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return a.width * a.height + 1;
  int differing = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
  return differing;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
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
class ProgramUnderXvfb : public testsupport::FolderTest {
 protected:
  void SetUp() override {
    xvfb = FindProgram("Xvfb");
    xdotool = FindProgram("xdotool");
    if (xvfb.empty() || xdotool.empty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    FolderTest::SetUp();
  }

  // The program's environment: its own runtime and state folders, no settings file, English;
  // with `server`, that X server as its display.
  std::vector<std::string> ProgramEnv(const XvfbServer* server = nullptr) const {
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + folder_, "XDG_STATE_HOME=" + folder_ + "/state",
                                    "RIRUD_UVARIZA_SETTINGS=" + folder_ + "/none", "LC_ALL=", "LANG=C"};
    if (server != nullptr) env.push_back("DISPLAY=" + server->Display());
    return env;
  }

  std::string xvfb;
  std::string xdotool;
};

}  // namespace

TEST_F(ProgramUnderXvfb, UpgradeNowClickedInARealWindowShowsTheResult) {
  const std::string reference = folder_ + "/headless", shots = folder_ + "/window";
  // The keyboard with product id 0074 is found again by polling after its restart.
  const std::string device = "--simulate=keyboard,pid=0074,restart-ms=300";
  // The same upgrade headless first: its last screenshot is the result screen as the program
  // draws it, and its report says which result that is.
  const auto headless =
      RunProgram({RIRUD_PROGRAM, device, "--headless", "--yes", "--screenshots", reference}, ProgramEnv());
  ASSERT_EQ(headless.status, 0) << headless.output;
  ASSERT_NE(headless.output.find("Firmware upgrade was successful!"), std::string::npos) << headless.output;
  const std::optional<Image> resultScreen = ReadPng(LastPng(reference));
  ASSERT_TRUE(resultScreen);

  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(xvfb, "1280x800x24", error)) << error;
  ChildProcess program;
  ASSERT_TRUE(program.Start({RIRUD_PROGRAM, device, "--screenshots", shots}, ProgramEnv(&server)));

  XScreen screen(server.Display());
  ASSERT_TRUE(screen.IsOpen());
  std::optional<DialogWindow> at;
  ASSERT_TRUE(Eventually([&] { return (at = screen.FindDialog()).has_value(); }, std::chrono::seconds(30)))
      << program.ReadErrors();
  ASSERT_TRUE(
      Eventually([&] { return std::filesystem::exists(shots + "/001-upgrade.png"); }, std::chrono::seconds(30)));

  const std::string x = std::to_string(at->left + kButtonCentreX), y = std::to_string(at->top + kButtonCentreY);
  const std::vector<std::string> displayEnv = {"DISPLAY=" + server.Display()};
  ASSERT_EQ(RunProgram({xdotool, "mousemove", x, y, "click", "1"}, displayEnv).status, 0);

  // The real window ends up showing exactly the result screen of the headless run.
  Image shown;
  const bool same = Eventually(
      [&] {
        shown = screen.Grab(*at);
        return Differences(shown, *resultScreen) == 0;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(same) << Differences(shown, *resultScreen) << " pixels differ from the result screen; "
                    << program.ReadErrors();

  // The pointer's session saved every screen exactly as the headless run painted them: nothing
  // of the keyboard's focus shows for a user who never pressed a key.
  for (const auto& entry : std::filesystem::directory_iterator(reference)) {
    const std::string name = entry.path().filename().string();
    const std::string saved = shots + "/" + name;
    // Screens are saved on a thread of their own, each renamed into place whole: the last one may
    // land a moment after the window shows it.
    EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(saved); }, std::chrono::seconds(30)))
        << name << " was never saved";
    EXPECT_EQ(ReadFile(entry.path().string()), ReadFile(saved)) << name << " differs";
  }

  // The desktop's close on the result screen is its close button: the program ends, upgraded.
  screen.SendDeleteWindow(at->window);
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
                              {"DISPLAY=" + server.Display(), "XDG_RUNTIME_DIR=" + folder_, "LANG=C"}));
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
                            {"DISPLAY=" + server.Display(), "XDG_RUNTIME_DIR=" + folder_,
                             "RIRUD_UVARIZA_SETTINGS=" + folder_ + "/none", "GDK_SCALE=", "LC_ALL=", "LANG=C"}));
  std::optional<DialogWindow> at;
  ASSERT_TRUE(Eventually([&] { return (at = screen.FindDialog(2)).has_value(); }, std::chrono::seconds(30)))
      << program.ReadErrors();
  const std::string x = std::to_string(at->left + 2 * kButtonCentreX);
  const std::string y = std::to_string(at->top + 2 * kButtonCentreY);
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

namespace {

constexpr char kAppId[] = "org.rirud_uvariza.RirudUvariza";
constexpr char kWindowTitle[] = "Rirud Uvariza Firmware Updater";

// The buttons of the upgrade dialog, in its client coordinates: the close button's 21 x 21 image
// and the action button's 174 x 45 one.
struct Area {
  int left, top, right, bottom;
};
constexpr Area kCloseButton{472, 5, 493, 26};
constexpr Area kActionButton{307, 294, 481, 339};
// A pixel of the action button's face, clear of its caption: UPGRADE NOW's normal red, or the
// background's dark ground where the transfer has hidden the button.
constexpr int kFaceX = kActionButton.left + 5;
constexpr int kFaceY = 316;
constexpr std::uint32_t kNormalFace = 0xB30033;
constexpr std::uint32_t kGround = 0x0A131C;

// The smallest area around the pixels in which two grabs of the dialog differ; nothing when none.
std::optional<Area> Changed(const Image& a, const Image& b) {
  std::optional<Area> changed;
  for (int y = 0; y < a.height && y < b.height; ++y) {
    for (int x = 0; x < a.width && x < b.width; ++x) {
      if (a.At(x, y) == b.At(x, y)) continue;
      if (!changed) changed = Area{x, y, x + 1, y + 1};
      changed = Area{std::min(changed->left, x), std::min(changed->top, y), std::max(changed->right, x + 1),
                     std::max(changed->bottom, y + 1)};
    }
  }
  return changed;
}

bool Within(const std::optional<Area>& inner, const Area& outer) {
  return inner && inner->left >= outer.left && inner->top >= outer.top && inner->right <= outer.right &&
         inner->bottom <= outer.bottom;
}

// The pixels of `areas` in a grab of the dialog.
std::vector<std::uint32_t> PixelsOf(const Image& image, std::initializer_list<Area> areas) {
  std::vector<std::uint32_t> pixels;
  for (const Area& a : areas) {
    for (int y = a.top; y < a.bottom; ++y) {
      for (int x = a.left; x < a.right; ++x) pixels.push_back(image.At(x, y));
    }
  }
  return pixels;
}

}  // namespace

// A user without a pointer, and a desktop that watches the window. The window says who it is
// (title, icon, class; one window of ours). Tab marks the close button and then UPGRADE NOW and
// changes nothing else; space starts the upgrade; keys and the desktop's close during it change
// nothing where the buttons were. While the restarted keyboard settles (20 s, with the dialog's
// thread asleep), the pointer over the window is the busy one, the window answers the desktop's
// ping, and no pixel changes. The result's EXIT keeps the focus, and space ends the program.
TEST_F(ProgramUnderXvfb, KeyboardAloneRunsTheUpgradeAndTheWindowShowsItIsAlive) {
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(xvfb, "1280x800x24", error)) << error;
  const std::vector<std::string> displayEnv = {"DISPLAY=" + server.Display()};
  ChildProcess program;
  // Product id 0076: the keyboard's return is noticed by its arrival, and settles for 20 s.
  ASSERT_TRUE(program.Start({RIRUD_PROGRAM, "--simulate=keyboard,restart-ms=300"}, ProgramEnv(&server)));
  XScreen screen(server.Display());
  ASSERT_TRUE(screen.IsOpen());
  std::optional<DialogWindow> at;
  ASSERT_TRUE(Eventually([&] { return (at = screen.FindDialog()).has_value(); }, std::chrono::seconds(30)))
      << program.ReadErrors();

  EXPECT_EQ(screen.Text(at->window, "_NET_WM_NAME"), kWindowTitle);
  EXPECT_EQ(screen.Text(at->window, "WM_NAME"), kWindowTitle);
  EXPECT_EQ(screen.Text(at->window, "WM_CLASS"), std::string(kAppId) + "|" + kAppId + "|");
  EXPECT_EQ(screen.IconSize(at->window), (std::pair<long, long>{128, 128}));
  EXPECT_EQ(screen.CountWindowsOfClass(kAppId), 1);

  // The pointer rests on the heading, clear of the buttons; the keyboard goes to the window.
  const std::string headingX = std::to_string(at->left + 250), headingY = std::to_string(at->top + 60);
  ASSERT_EQ(RunProgram({xdotool, "mousemove", headingX, headingY}, displayEnv).status, 0);
  ASSERT_EQ(RunProgram({xdotool, "windowfocus", "--sync", std::to_string(at->window)}, displayEnv).status, 0);
  const auto key = [&](const std::string& name) {
    ASSERT_EQ(RunProgram({xdotool, "key", name}, displayEnv).status, 0);
  };
  // The offer is up once UPGRADE NOW shows its normal face.
  ASSERT_TRUE(Eventually([&] { return screen.Grab(*at).At(kFaceX, kFaceY) == kNormalFace; }, std::chrono::seconds(30)));
  const Image untouched = screen.Grab(*at);
  const std::vector<unsigned long> ordinaryPointer = screen.CursorImage();

  key("Tab");
  EXPECT_TRUE(
      Eventually([&] { return Within(Changed(screen.Grab(*at), untouched), kCloseButton); }, std::chrono::seconds(10)))
      << "Tab did not mark the close button alone";
  key("Tab");
  EXPECT_TRUE(
      Eventually([&] { return Within(Changed(screen.Grab(*at), untouched), kActionButton); }, std::chrono::seconds(10)))
      << "Tab did not mark UPGRADE NOW alone";
  key("space");

  // The transfer has hidden the buttons: no key may bring a button or a mark back.
  ASSERT_TRUE(Eventually([&] { return screen.Grab(*at).At(kFaceX, kFaceY) == kGround; }, std::chrono::seconds(30)))
      << program.ReadErrors();
  const std::vector<std::uint32_t> buttonsGone = PixelsOf(screen.Grab(*at), {kCloseButton, kActionButton});
  for (const char* name : {"Tab", "space", "Return", "Escape", "shift+Tab", "KP_Enter"}) key(name);
  screen.SendDeleteWindow(at->window);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(PixelsOf(screen.Grab(*at), {kCloseButton, kActionButton}), buttonsGone);

  // The settle wait: the busy pointer, an answered ping, and the same pixels a second apart.
  ASSERT_TRUE(Eventually([&] { return screen.CursorImage() != ordinaryPointer; }, std::chrono::seconds(60)))
      << "no busy pointer; " << program.ReadErrors();
  const Image settling = screen.Grab(*at);
  EXPECT_TRUE(screen.Ping(at->window, std::chrono::seconds(5))) << "the desktop's ping went unanswered";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_NE(screen.CursorImage(), ordinaryPointer);
  EXPECT_EQ(Differences(screen.Grab(*at), settling), 0) << "painted during the settle wait";

  // The result: EXIT where UPGRADE NOW was, the ordinary pointer, and EXIT pressed by space.
  ASSERT_TRUE(Eventually([&] { return screen.Grab(*at).At(kFaceX, kFaceY) != kGround; }, std::chrono::seconds(60)))
      << program.ReadErrors();
  EXPECT_TRUE(Eventually([&] { return screen.CursorImage() == ordinaryPointer; }, std::chrono::seconds(10)));
  key("space");
  EXPECT_EQ(program.Wait(std::chrono::seconds(30)), 0) << program.ReadErrors();
}

// The desktop's close on the offer is the close button's press: the offer is not taken. And when
// the X server goes away during the transfer, the program waits for the device's verdict and
// then ends with its result line, instead of being cut short by Xlib.
TEST_F(ProgramUnderXvfb, DesktopCloseEndsTheOfferAndALostServerWaitsForTheVerdict) {
  {
    XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.Start(xvfb, "1280x800x24", error)) << error;
    ChildProcess program;
    ASSERT_TRUE(program.Start({RIRUD_PROGRAM, "--simulate=keyboard,pid=0074"}, ProgramEnv(&server)));
    XScreen screen(server.Display());
    std::optional<DialogWindow> at;
    ASSERT_TRUE(Eventually([&] { return (at = screen.FindDialog()).has_value(); }, std::chrono::seconds(30)))
        << program.ReadErrors();
    screen.SendDeleteWindow(at->window);
    EXPECT_EQ(program.Wait(std::chrono::seconds(30)), 7) << program.ReadErrors();
  }

  auto server = std::make_unique<XvfbServer>();
  std::string error;
  ASSERT_TRUE(server->Start(xvfb, "1280x800x24", error)) << error;
  const std::string shots = folder_ + "/shots";
  ChildProcess program;
  ASSERT_TRUE(program.Start(
      {RIRUD_PROGRAM, "--simulate=keyboard,pid=0074,restart-ms=300", "--yes", "--json", "--screenshots", shots},
      ProgramEnv(server.get())));
  // The second screen is the transfer's; the server goes away with it.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(shots + "/002-upgrade.png"); }, std::chrono::seconds(60)))
      << program.ReadErrors();
  server.reset();
  const std::optional<int> status = program.Wait(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value()) << program.ReadErrors();
  EXPECT_EQ(*status, 0) << program.ReadErrors();
  EXPECT_NE(program.ReadOutput().find(R"({"result":"upgraded","exit":0,)"), std::string::npos) << program.ReadOutput();
  EXPECT_NE(program.ReadErrors().find("the display has gone away"), std::string::npos) << program.ReadErrors();
}
