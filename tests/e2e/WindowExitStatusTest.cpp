#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool, Status) would clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FolderTest.h"
#include "tests/support/XvfbServer.h"

using testsupport::ChildProcess;
using testsupport::FindProgram;
using testsupport::RunProgram;

namespace {

// How many times the upgrade runs. The sanitizers make each run many times slower; their suites
// take a few runs, the normal one the full count.
constexpr int kRuns = RIRUD_WINDOW_RUNS;

constexpr int kDialogWidth = 500;
constexpr int kDialogHeight = 353;
// A pixel of the action button's face, clear of its caption: UPGRADE NOW's normal red on the
// offer, the background's dark ground while the transfer hides the button, EXIT on the result.
constexpr int kFaceX = 312;
constexpr int kFaceY = 316;
constexpr std::uint32_t kNormalFace = 0xB30033;
constexpr std::uint32_t kGround = 0x0A131C;

// Two `yes > /dev/null` for as long as this lives: the end of a run raced the X server under
// such a load.
class CpuHogs {
 public:
  CpuHogs() {
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (pid_t& pid : pids_) {
      if (testsupport::Spawn({FindProgram("yes")}, {}, {devNull, devNull, devNull}, pid) != 0) pid = -1;
    }
    close(devNull);
  }
  ~CpuHogs() {
    for (const pid_t pid : pids_) {
      if (pid <= 0) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  CpuHogs(const CpuHogs&) = delete;
  CpuHogs& operator=(const CpuHogs&) = delete;

  bool Running() const { return pids_[0] > 0 && pids_[1] > 0; }

 private:
  pid_t pids_[2] = {-1, -1};
};

// The dialog's window on the X server, and the colour of one of its pixels.
class DialogOnScreen {
 public:
  explicit DialogOnScreen(const std::string& display) : x_(XOpenDisplay(display.c_str())) {}
  ~DialogOnScreen() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  DialogOnScreen(const DialogOnScreen&) = delete;
  DialogOnScreen& operator=(const DialogOnScreen&) = delete;

  bool IsOpen() const { return x_ != nullptr; }

  // A viewable window of the dialog's size; 0 while there is none.
  ::Window Find() { return Find(DefaultRootWindow(x_)); }

  // The pixel's colour; nothing when the window is gone or not viewable.
  std::optional<std::uint32_t> Pixel(::Window window, int x, int y) {
    XSync(x_, False);
    const auto previous = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(x_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    XSync(x_, False);
    XSetErrorHandler(previous);
    if (image == nullptr) return std::nullopt;
    const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return pixel;
  }

 private:
  ::Window Find(::Window parent) {
    ::Window root, grandparent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x_, parent, &root, &grandparent, &children, &count)) return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x_, children[i], &a) && a.map_state == IsViewable && a.width == kDialogWidth &&
          a.height == kDialogHeight) {
        found = children[i];
      } else {
        found = Find(children[i]);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  ::Display* x_;
};

// Waits in real time (the program is a process of its own on a real X server), checking every
// 20 ms, for `ready` within `limit`.
template <class Ready>
bool Eventually(Ready ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The `exit` of the result line in `output`; nothing without one.
std::optional<int> ResultLineExit(const std::string& output) {
  const std::size_t line = output.find("{\"result\":");
  if (line == std::string::npos) return std::nullopt;
  const std::size_t exit = output.find("\"exit\":", line);
  if (exit == std::string::npos) return std::nullopt;
  return std::stoi(output.substr(exit + 7));
}

class WindowExitStatus : public testsupport::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    xvfb_ = FindProgram("Xvfb");
    xdotool_ = FindProgram("xdotool");
    if (xvfb_.empty() || xdotool_.empty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  }

  // One run as a user's script drives it: Tab Tab space on the offer presses UPGRADE NOW, Return
  // on the result presses EXIT. Returns the exit status and the output.
  void RunOnce(const std::string& display, int run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::vector<std::string> displayEnv = {"DISPLAY=" + display};
    ChildProcess program;
    ASSERT_TRUE(
        program.Start({RIRUD_PROGRAM, "--simulate=keyboard,pid=0074,restart-ms=300", "--json"},
                      {"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + folder_, "XDG_STATE_HOME=" + folder_ + "/state",
                       "RIRUD_UVARIZA_SETTINGS=" + folder_ + "/none", "LC_ALL=", "LANG=C"}));
    DialogOnScreen screen(display);
    ASSERT_TRUE(screen.IsOpen());
    ::Window dialog = 0;
    ASSERT_TRUE(Eventually([&] { return (dialog = screen.Find()) != 0; }, std::chrono::seconds(60)))
        << program.ReadErrors();
    const auto face = [&] { return screen.Pixel(dialog, kFaceX, kFaceY); };
    ASSERT_TRUE(Eventually([&] { return face() == kNormalFace; }, std::chrono::seconds(60))) << program.ReadErrors();

    ASSERT_EQ(RunProgram({xdotool_, "windowfocus", "--sync", std::to_string(dialog)}, displayEnv).status, 0);
    ASSERT_EQ(RunProgram({xdotool_, "key", "Tab", "Tab", "space"}, displayEnv).status, 0);
    ASSERT_TRUE(Eventually([&] { return face() == kGround; }, std::chrono::seconds(60)))
        << "the transfer did not start; " << program.ReadErrors();
    ASSERT_TRUE(Eventually([&] { return face() != kGround; }, std::chrono::seconds(120)))
        << "no result; " << program.ReadErrors();
    ASSERT_EQ(RunProgram({xdotool_, "key", "Return"}, displayEnv).status, 0);

    const std::optional<int> status = program.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "still running after Return on EXIT; " << program.ReadErrors();
    const std::string& output = program.ReadOutput();
    EXPECT_NE(output.find(R"({"result":"upgraded","exit":0,)"), std::string::npos) << output;
    EXPECT_EQ(status, ResultLineExit(output)) << output << program.ReadErrors();
  }

  std::string xvfb_;
  std::string xdotool_;
};

}  // namespace

// The window is destroyed as EXIT is pressed, while the program's connections to the X server
// may still hold requests for it. Whatever the server answers them, each run ends with the exit
// status its result line gives.
TEST_F(WindowExitStatus, EveryRunUnderLoadEndsWithItsResultLinesStatus) {
  testsupport::XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(xvfb_, "1280x800x24", error)) << error;
  const CpuHogs hogs;
  ASSERT_TRUE(hogs.Running());
  for (int run = 1; run <= kRuns && !HasFatalFailure(); ++run) RunOnce(server.Display(), run);
}
