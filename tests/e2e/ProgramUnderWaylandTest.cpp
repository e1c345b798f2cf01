#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FolderTest.h"
#include "tests/support/LeakCheckOptions.h"
#include "tests/support/ScreenImage.h"
#include "tests/support/WestonCompositor.h"
#include "tests/support/XvfbServer.h"

using testsupport::ChildProcess;
using testsupport::FindProgram;
using testsupport::RunProgram;
using testsupport::WestonCompositor;
using testsupport::XvfbServer;

namespace {

// How long a windowed run may take. Under the sanitizers a software-rendered Wayland window is
// many times slower than in the normal build, where a run takes about ten seconds; these are
// bounds on polling, not waits.
constexpr std::chrono::seconds kRunBound{240};
constexpr std::chrono::seconds kFirstScreenBound{150};

// SDL draws native Wayland windows through EGL and Mesa's software GL driver, which the
// sanitizers cannot see into: the driver loads and unloads modules and runs worker threads with
// its own synchronisation, so the sanitizer builds report leaks and races in it that name no
// caller, and the leak checker's full unwinding deadlocks against its shader compiler. Runs that
// open native Wayland windows are therefore left to the normal build; the sanitizer builds
// check the same program with X11 and headless.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

constexpr int kDialogWidth = 500;
constexpr int kDialogHeight = 353;
// The action button: 174 x 45 at x 307, 59 pixels above the bottom edge.
constexpr int kButtonCentreX = 307 + 174 / 2;
constexpr int kButtonCentreY = kDialogHeight - 59 + 45 / 2;

// The bytes of the last screenshot in `folder` (they are numbered in order).
std::string LastScreen(const std::string& folder) {
  std::string last;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".png" && entry.path().string() > last) last = entry.path().string();
  }
  std::ifstream file(last, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A private runtime folder for the compositor's socket and the program's lock.
class ProgramUnderWayland : public testsupport::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    weston_ = FindProgram("weston");
    if (weston_.empty()) GTEST_SKIP() << "weston is not installed";
    xvfb_ = FindProgram("Xvfb");
  }

  // The program's environment: the compositor and no X display to fall back to.
  std::vector<std::string> Env(const WestonCompositor& compositor) const {
    return {"XDG_RUNTIME_DIR=" + folder_,
            "XDG_STATE_HOME=" + folder_ + "/state",
            "WAYLAND_DISPLAY=" + compositor.Socket(),
            "DISPLAY=",
            "SDL_VIDEODRIVER=",
            "RIRUD_UVARIZA_SETTINGS=" + folder_ + "/none",
            "LC_ALL=",
            "LANG=C",
            testsupport::FullUnwindLeakOptions()};
  }

  // Starts an X server of `size` (skipping the test without one) and weston nested in it, its
  // output at `outputScale`; the caller ASSERTs on the result.
  testing::AssertionResult StartNested(XvfbServer& server, WestonCompositor& compositor, const std::string& size,
                                       int outputScale = 1) {
    std::string error;
    if (!server.Start(xvfb_, size, error)) return testing::AssertionFailure() << error;
    if (!compositor.Start(weston_, folder_, server.Display(), error, outputScale)) {
      return testing::AssertionFailure() << error;
    }
    return testing::AssertionSuccess();
  }

  std::string weston_;
  std::string xvfb_;
};

// With no X display at all, the windowed program can only have run as a Wayland client.
TEST_F(ProgramUnderWayland, UnattendedUpgradeRunsAsANativeClient) {
  if (kSanitizerBuild) GTEST_SKIP() << "native Wayland windows are checked in the normal build";
  if (xvfb_.empty()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  WestonCompositor compositor;
  ASSERT_TRUE(StartNested(server, compositor, "1280x800x24"));

  // The same upgrade headless: its last screen is the success result, which the Wayland run must
  // end on too (same image, same PNG bytes).
  const std::string device = "--simulate=keyboard,pid=0074,restart-ms=300";
  const std::string reference = folder_ + "/headless", shots = folder_ + "/wayland";
  const auto headless = RunProgram({RIRUD_PROGRAM, device, "--headless", "--yes", "--screenshots", reference},
                                   Env(compositor), kRunBound);
  ASSERT_NE(headless.output.find("Firmware upgrade was successful!"), std::string::npos) << headless.output;
  const auto run = RunProgram({RIRUD_PROGRAM, device, "--yes", "--screenshots", shots}, Env(compositor), kRunBound);
  EXPECT_EQ(run.status, 0) << run.errors;
  const std::string result = LastScreen(reference);
  ASSERT_FALSE(result.empty());
  EXPECT_EQ(LastScreen(shots), result) << "the Wayland run did not end on the success screen";
}

// On a compositor whose output has scale 2, the native client takes that scale: its dialog is
// 500 x 353 in the compositor's logical units and drawn at 1000 x 706 screen pixels (what SDL
// reports for the window once drawn). The compositor places windows itself and ignores the
// program's positions; the upgrade must still run to its end.
TEST_F(ProgramUnderWayland, OutputScaleTwoGivesADoubleDensityWindow) {
  if (kSanitizerBuild) GTEST_SKIP() << "native Wayland windows are checked in the normal build";
  if (xvfb_.empty()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  WestonCompositor compositor;
  ASSERT_TRUE(StartNested(server, compositor, "1280x800x24", 2));

  const std::string device = "--simulate=keyboard,pid=0074,restart-ms=300";
  std::vector<std::string> env = Env(compositor);
  env.push_back("GDK_SCALE=");
  const auto run = RunProgram({RIRUD_PROGRAM, device, "--yes", "--debug"}, env, kRunBound);
  EXPECT_EQ(run.status, 0) << "not upgraded: " << run.errors;
  EXPECT_NE(run.errors.find("display: wayland scale 2, window 500x353, 1000x706 screen pixels"), std::string::npos)
      << run.errors;

  // --scale overrides the compositor: one screen pixel per dialog pixel, half the logical size.
  const auto forced = RunProgram({RIRUD_PROGRAM, device, "--yes", "--debug", "--scale", "1"}, env, kRunBound);
  EXPECT_EQ(forced.status, 0) << forced.errors;
  EXPECT_NE(forced.errors.find("display: wayland scale 1, window 250x176, 500x352 screen pixels"), std::string::npos)
      << forced.errors;
}

// The same on a screen a person sees and clicks: weston in an X server, its output at scale 2
// filling the X screen. The dialog is found on that screen as the offer screen painted headless
// at scale 2, pixel for pixel (so it is drawn sharp, not upscaled), and UPGRADE NOW is clicked at
// twice its dialog position: the click reaches the button only if the program maps the
// compositor's logical coordinates back to dialog pixels.
TEST_F(ProgramUnderWayland, ClicksOnADoubleDensityWindowReachItsButtons) {
  if (kSanitizerBuild) GTEST_SKIP() << "native Wayland windows are checked in the normal build";
  const std::string xdotool = FindProgram("xdotool");
  if (xvfb_.empty() || xdotool.empty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  XvfbServer server;
  WestonCompositor compositor;
  // weston's nested output: 1024 x 600 in logical units, twice that in pixels.
  ASSERT_TRUE(StartNested(server, compositor, "2048x1200x24", 2));
  const std::vector<std::string> xEnv = {"DISPLAY=" + server.Display()};
  // The pointer out of the way (on the panel), so its image never covers the dialog.
  RunProgram({xdotool, "mousemove", "0", "0"}, xEnv);

  const std::string device = "--simulate=keyboard,pid=0074,restart-ms=300", reference = folder_ + "/headless";
  std::vector<std::string> env = Env(compositor);
  env.push_back("GDK_SCALE=");
  RunProgram({RIRUD_PROGRAM, device, "--headless", "--scale", "2", "--screenshots", reference}, env, kRunBound);
  const std::optional<testsupport::Image> offer = testsupport::ReadPng(reference + "/001-upgrade.png");
  ASSERT_TRUE(offer.has_value());
  ASSERT_EQ(offer->width, 2 * kDialogWidth);

  ChildProcess program;
  ASSERT_TRUE(program.Start({RIRUD_PROGRAM, device}, env));
  ::Display* x = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(x, nullptr);
  std::optional<std::pair<int, int>> at;
  const auto seekUntil = std::chrono::steady_clock::now() + kFirstScreenBound;
  while (!(at = testsupport::FindImage(testsupport::GrabScreen(x, 0, 0, 2048, 1200), *offer)) &&
         std::chrono::steady_clock::now() < seekUntil) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XCloseDisplay(x);
  ASSERT_TRUE(at.has_value()) << "the offer screen is not on the compositor's output; " << program.ReadErrors();

  // Clicked there once a second: UPGRADE NOW on the offer, nothing while the upgrade runs, EXIT on
  // the result. Clicks anywhere else would never end the program with status 0.
  const std::string clickX = std::to_string(at->first + 2 * kButtonCentreX);
  const std::string clickY = std::to_string(at->second + 2 * kButtonCentreY);
  std::optional<int> status;
  const auto clickUntil = std::chrono::steady_clock::now() + kRunBound;
  while (!status && std::chrono::steady_clock::now() < clickUntil) {
    RunProgram({xdotool, "mousemove", clickX, clickY, "click", "1"}, xEnv);
    status = program.Wait(std::chrono::seconds(1));
  }
  ASSERT_TRUE(status.has_value()) << program.ReadErrors();
  EXPECT_EQ(*status, 0) << program.ReadErrors();
}

// SDL's Wayland windows need EGL. Without it (no EGL vendor to load here) the program is an X11
// client of the X server the session also offers, and the upgrade still runs.
TEST_F(ProgramUnderWayland, WithoutEglTheProgramFallsBackToX11) {
  if (kSanitizerBuild) GTEST_SKIP() << "native Wayland windows are checked in the normal build";
  if (xvfb_.empty()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  WestonCompositor compositor;
  ASSERT_TRUE(StartNested(server, compositor, "1280x800x24"));

  std::vector<std::string> env = Env(compositor);
  std::replace(env.begin(), env.end(), std::string("DISPLAY="), "DISPLAY=" + server.Display());
  env.push_back("__EGL_VENDOR_LIBRARY_FILENAMES=" + folder_ + "/no-egl-vendor.json");
  const auto run =
      RunProgram({RIRUD_PROGRAM, "--simulate=keyboard,pid=0074,restart-ms=300", "--yes", "--debug"}, env, kRunBound);
  EXPECT_EQ(run.status, 0) << "not upgraded: " << run.errors;
  EXPECT_NE(run.errors.find("display: x11 scale"), std::string::npos) << run.errors;
}

// The window's app id is the desktop entry's, so that the compositor ties it to its launcher
// (read in the client's own protocol trace). When the compositor goes away on the offer screen, the
// program ends within two seconds, as a close would, and a new start is not turned away as a
// second updater.
TEST_F(ProgramUnderWayland, CompositorGoneOnTheOfferEndsTheProgramAndANewStartWorks) {
  if (kSanitizerBuild) GTEST_SKIP() << "native Wayland windows are checked in the normal build";
  if (xvfb_.empty()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  WestonCompositor compositor;
  ASSERT_TRUE(StartNested(server, compositor, "1280x800x24"));

  const std::string shots = folder_ + "/shots";
  std::vector<std::string> env = Env(compositor);
  env.push_back("WAYLAND_DEBUG=client");
  ChildProcess program;
  ASSERT_TRUE(program.Start({RIRUD_PROGRAM, "--simulate=keyboard,pid=0074", "--json", "--screenshots", shots}, env));
  // The offer is on the compositor once its window, given its app id, has taken the compositor's
  // first configure (SDL shows a window only then). The trace is long: it is read while waiting,
  // so that the program never blocks on it.
  const auto seekUntil = std::chrono::steady_clock::now() + kFirstScreenBound;
  const auto shown = [&] {
    const std::string& trace = program.ReadErrors();
    const std::size_t named = trace.find(".set_app_id(");
    return std::filesystem::exists(shots + "/001-upgrade.png") && named != std::string::npos &&
           trace.find(".ack_configure(", named) != std::string::npos;
  };
  while (!shown() && std::chrono::steady_clock::now() < seekUntil) program.ReadErrors(100);
  ASSERT_TRUE(shown()) << "no offer window";
  EXPECT_NE(program.ReadErrors().find(R"(.set_app_id("org.rirud_uvariza.RirudUvariza"))"), std::string::npos);

  compositor.Kill();
  const std::optional<int> status = program.Wait(std::chrono::seconds(2));
  ASSERT_TRUE(status.has_value()) << "still running two seconds after the compositor went away";
  EXPECT_EQ(*status, 7);
  EXPECT_NE(program.ReadOutput().find(R"({"result":"declined","exit":7,)"), std::string::npos) << program.ReadOutput();

  const auto again =
      RunProgram({RIRUD_PROGRAM, "--simulate=keyboard,pid=0074", "--headless", "--json"}, Env(compositor), kRunBound);
  EXPECT_EQ(again.status, 7) << again.errors;
}

// A compositor without a seat cannot take clicks, and SDL's Wayland driver cannot start on one:
// the program says there is no screen instead of crashing.
TEST_F(ProgramUnderWayland, CompositorWithoutASeatIsRefusedWithAMessage) {
  WestonCompositor compositor;
  std::string error;
  ASSERT_TRUE(compositor.Start(weston_, folder_, "", error)) << error;
  const auto run = RunProgram({RIRUD_PROGRAM, "--simulate", "--yes"}, Env(compositor), kRunBound);
  ASSERT_TRUE(run.status.has_value());
  EXPECT_LT(*run.status, 128) << "ended by a signal";
  EXPECT_NE(*run.status, 0);
  EXPECT_NE(run.errors.find("cannot open the display"), std::string::npos) << run.errors;
}

}  // namespace
