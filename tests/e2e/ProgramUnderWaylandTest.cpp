#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/LeakCheckOptions.h"
#include "tests/support/WestonCompositor.h"
#include "tests/support/XvfbServer.h"

using testsupport::FindProgram;
using testsupport::RunProgram;
using testsupport::WestonCompositor;
using testsupport::XvfbServer;

namespace {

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
class ProgramUnderWayland : public testing::Test {
 protected:
  void SetUp() override {
    weston_ = FindProgram("weston");
    if (weston_.empty()) GTEST_SKIP() << "weston is not installed";
    char name[] = "/tmp/rirud-wayland-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // The program's environment: the compositor and no X display to fall back to.
  std::vector<std::string> Env(const WestonCompositor& compositor) const {
    return {"XDG_RUNTIME_DIR=" + folder_, "XDG_STATE_HOME=" + folder_ + "/state",
            "WAYLAND_DISPLAY=" + compositor.Socket(), "DISPLAY=", "SDL_VIDEODRIVER=",
            "RIRUD_UVARIZA_SETTINGS=" + folder_ + "/none", "LC_ALL=", "LANG=C",
            testsupport::FullUnwindLeakOptions()};
  }

  std::string weston_;
  std::string folder_;
};

// With no X display at all, the windowed program can only have run as a Wayland client.
TEST_F(ProgramUnderWayland, UnattendedUpgradeRunsAsANativeClient) {
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(xvfb, "1280x800x24", error)) << error;
  WestonCompositor compositor;
  ASSERT_TRUE(compositor.Start(weston_, folder_, server.Display(), error)) << error;

  // The same upgrade headless: its last screen is the success result, which the Wayland run must
  // end on too (same image, same PNG bytes).
  const std::string device = "--simulate=keyboard,pid=0074,restart-ms=300";
  const std::string reference = folder_ + "/headless", shots = folder_ + "/wayland";
  const auto headless = RunProgram({RIRUD_PROGRAM, device, "--headless", "--yes", "--screenshots", reference},
                                   Env(compositor));
  ASSERT_NE(headless.output.find("Firmware upgrade was successful!"), std::string::npos) << headless.output;
  const auto run = RunProgram({RIRUD_PROGRAM, device, "--yes", "--screenshots", shots}, Env(compositor));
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
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(xvfb, "1280x800x24", error)) << error;
  WestonCompositor compositor;
  ASSERT_TRUE(compositor.Start(weston_, folder_, server.Display(), error, 2)) << error;

  const std::string device = "--simulate=keyboard,pid=0074,restart-ms=300";
  std::vector<std::string> env = Env(compositor);
  env.push_back("GDK_SCALE=");
  const auto run = RunProgram({RIRUD_PROGRAM, device, "--yes", "--debug"}, env);
  EXPECT_EQ(run.status, 0) << "not upgraded: " << run.errors;
  EXPECT_NE(run.errors.find("display: wayland scale 2, window 500x353, 1000x706 screen pixels"), std::string::npos)
      << run.errors;

  // --scale overrides the compositor: one screen pixel per dialog pixel, half the logical size.
  const auto forced = RunProgram({RIRUD_PROGRAM, device, "--yes", "--debug", "--scale", "1"}, env);
  EXPECT_EQ(forced.status, 0) << forced.errors;
  EXPECT_NE(forced.errors.find("display: wayland scale 1, window 250x176, 500x352 screen pixels"), std::string::npos)
      << forced.errors;
}

// SDL's Wayland windows need EGL. Without it (no EGL vendor to load here) the program is an X11
// client of the X server the session also offers, and the upgrade still runs.
TEST_F(ProgramUnderWayland, WithoutEglTheProgramFallsBackToX11) {
  const std::string xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  XvfbServer server;
  std::string error;
  ASSERT_TRUE(server.Start(xvfb, "1280x800x24", error)) << error;
  WestonCompositor compositor;
  ASSERT_TRUE(compositor.Start(weston_, folder_, server.Display(), error)) << error;

  std::vector<std::string> env = Env(compositor);
  std::replace(env.begin(), env.end(), std::string("DISPLAY="), "DISPLAY=" + server.Display());
  env.push_back("__EGL_VENDOR_LIBRARY_FILENAMES=" + folder_ + "/no-egl-vendor.json");
  const auto run =
      RunProgram({RIRUD_PROGRAM, "--simulate=keyboard,pid=0074,restart-ms=300", "--yes", "--debug"}, env);
  EXPECT_EQ(run.status, 0) << "not upgraded: " << run.errors;
  EXPECT_NE(run.errors.find("display: x11 scale"), std::string::npos) << run.errors;
}

// A compositor without a seat cannot take clicks, and SDL's Wayland driver cannot start on one:
// the program says there is no screen instead of crashing.
TEST_F(ProgramUnderWayland, CompositorWithoutASeatIsRefusedWithAMessage) {
  WestonCompositor compositor;
  std::string error;
  ASSERT_TRUE(compositor.Start(weston_, folder_, "", error)) << error;
  const auto run = RunProgram({RIRUD_PROGRAM, "--simulate", "--yes"}, Env(compositor));
  ASSERT_TRUE(run.status.has_value());
  EXPECT_LT(*run.status, 128) << "ended by a signal";
  EXPECT_NE(*run.status, 0);
  EXPECT_NE(run.errors.find("cannot open the display"), std::string::npos) << run.errors;
}

}  // namespace
