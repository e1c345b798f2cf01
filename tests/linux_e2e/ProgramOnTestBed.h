#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HidrawTestBed.h"
#include "tests/support/FolderTest.h"

namespace platform {

// Runs of the real program on the test bed's machine: each test gets an emulated machine and a
// folder of its own for the program's runtime files, state (the history) and settings, so that
// nothing of the user's is read or written.
class ProgramOnTestBed : public testsupport::FolderTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HidrawTestBed::PreloadActive())
        << "run this test through umockdev's preload (ctest does), or the program would see the real /sys";
    FolderTest::SetUp();
  }

  // The environment of a program run: the test bed's (or, with `onTestBed` false, none of
  // umockdev: a replay must not need it), this test's folders, English.
  std::vector<std::string> Env(bool onTestBed = true) const {
    std::vector<std::string> env =
        onTestBed ? bed_.ChildEnvironment() : std::vector<std::string>{"LD_PRELOAD=", "UMOCKDEV_DIR="};
    for (const std::string& e : {"XDG_RUNTIME_DIR=" + folder_, "XDG_STATE_HOME=" + folder_ + "/state",
                                 "RIRUD_UVARIZA_SETTINGS=" + folder_ + "/none.conf", std::string("LANG=C"),
                                 std::string("LANGUAGE="), std::string("LC_ALL="), std::string("LC_MESSAGES=")}) {
      env.push_back(e);
    }
    return env;
  }

  HidrawTestBed bed_;
};

}  // namespace platform
