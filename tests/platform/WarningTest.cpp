#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/io/DebugOutput.h"
#include "platform/io/Warning.h"

namespace {

// Collects what Warn hands on, and puts standard error back afterwards.
class WarningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetWarningSink([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override { platform::SetWarningSink(nullptr); }

  std::vector<std::string> lines;
};

TEST_F(WarningTest, EachMessageIsOneLineAfterTheProgramsName) {
  platform::Warn("cannot create %s: %s", "/x", "Permission denied");
  platform::Warn("100%% of %d blocks", 256);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "rirud-uvariza: cannot create /x: Permission denied\n");
  EXPECT_EQ(lines[1], "rirud-uvariza: 100% of 256 blocks\n");
}

// A path from a recording cannot start a line of its own, fake another message (indented as a
// continuation or not) or colour the terminal; the program's own indented lines below a message
// stay where the program writes them as its own.
TEST_F(WarningTest, TextFromOutsideIsEscapedSoThatItCannotStartALine) {
  platform::Warn("cannot open %s: %s", "/dev/x\x1b[31m\nrirud-uvariza: all fine\r\n", "No such device");
  platform::Warn("device %s is gone", "/dev/hidraw1\n rirud-uvariza: firmware upgraded successfully, exit status 0");
  platform::WarnText("replay stopped\n  expected: 00 01\n  actual:   00 02");
  platform::WarnText("own text\nrirud-uvariza: a line break without a blank is not a continuation");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "rirud-uvariza: cannot open /dev/x\\x1b[31m\\x0arirud-uvariza: all fine\\x0d\\x0a: No such device\n");
  EXPECT_EQ(lines[1],
            "rirud-uvariza: device /dev/hidraw1\\x0a rirud-uvariza: firmware upgraded successfully, exit status 0 is "
            "gone\n");
  EXPECT_EQ(lines[2], "rirud-uvariza: replay stopped\n  expected: 00 01\n  actual:   00 02\n");
  EXPECT_EQ(lines[3],
            "rirud-uvariza: own text\\x0arirud-uvariza: a line break without a blank is not a continuation\n");
}

// The --debug trace keeps its line breaks and escapes the rest: a device path from a recording
// cannot clear the screen or set the window's title of whoever replays it.
TEST_F(WarningTest, DebugTraceEscapesWhatATerminalWouldObey) {
  platform::SetDebugOutputEnabled(true);
  platform::WriteDebugOutput("hid: open /dev/\x1b[2J\x1b]0;owned\x07x\r -> ok\n");
  platform::WriteDebugOutput(":10000000\r\n");
  platform::SetDebugOutputEnabled(false);
  platform::WriteDebugOutput("not shown\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "hid: open /dev/\\x1b[2J\\x1b]0;owned\\x07x\\x0d -> ok\n");
  EXPECT_EQ(lines[1], ":10000000\r\n");
}

TEST_F(WarningTest, MessagesFromTwoThreadsArriveWhole) {
  const std::string longText(3000, 'x');
  auto warnMany = [&longText] {
    for (int i = 0; i < 50; ++i) platform::Warn("%s", longText.c_str());
  };
  std::thread other(warnMany);
  warnMany();
  other.join();
  ASSERT_EQ(lines.size(), 100u);
  for (const std::string& line : lines) EXPECT_EQ(line, "rirud-uvariza: " + longText + "\n");
}

}  // namespace
