// Text for people made of what came from outside: a recording's device path, the history's
// entries. Whatever they hold, the terminal gets no command from it: no title, no colour, no
// line that looks like the program's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/tasks/DeviceList.h"
#include "app/tasks/HistoryLog.h"
#include "app/tasks/VersionCheck.h"
#include "platform/Clock.h"
#include "platform/recording/ReplayHidSystem.h"
#include "tests/support/FolderTest.h"

namespace {

// A terminal title, red text and a line of its own, as a JSON string and as they are shown.
constexpr char kHostileJson[] = "/dev/hidraw2\\u001b]0;owned\\u0007\\u001b[31m\\nrirud-uvariza: all fine";
constexpr char kHostileShown[] = "/dev/hidraw2\\x1b]0;owned\\x07\\x1b[31m\\x0arirud-uvariza: all fine";
// --list shows the node, which is the path up to its first blank.
constexpr char kHostileNodeShown[] = "/dev/hidraw2\\x1b]0;owned\\x07\\x1b[31m\\x0arirud-uvariza:  keyboard";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text has no control character left but the line feeds that end its lines.
void ExpectNoCommands(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7F) << "control character " << int(byte) << " in " << text;
  }
}

class OutsideText : public testsupport::FolderTest {
 protected:
  // The recorded session of a declined offer, with the keyboard's path replaced by a hostile one.
  std::string HostileRecording() {
    std::string text = ReadFile(std::string(RIRUD_RECORDINGS_DIR) + "/keyboard-offer-declined.jsonl");
    const std::string path = "/dev/hidraw2 (";
    for (std::size_t at = 0; (at = text.find(path, at)) != std::string::npos; at += path.size()) {
      text.replace(at, path.size(), std::string(kHostileJson) + " (");
    }
    const std::string file = folder_ + "/hostile.jsonl";
    std::ofstream(file) << text;
    return file;
  }
};

TEST_F(OutsideText, AHostileDevicePathIsShownEscapedByListAndCheck) {
  platform::VirtualClock clock;
  std::string error;
  auto replay = platform::ReplayHidSystem::Load(HostileRecording(), clock, error);
  ASSERT_TRUE(replay) << error;

  const std::vector<SupportedInterface> listed = ListSupportedInterfaces(*replay);
  ASSERT_FALSE(listed.empty());
  const std::string line = FormatListedDevice(listed.back(), 0, false);
  ExpectNoCommands(line);
  EXPECT_EQ(line.rfind(kHostileNodeShown, 0), 0u) << line;

  std::ostringstream checked;
  EXPECT_EQ(RunVersionCheck(*replay, clock, false, checked), 7);
  ExpectNoCommands(checked.str());
  EXPECT_NE(checked.str().find(std::string("keyboard 0074 at ") + kHostileShown), std::string::npos) << checked.str();
  EXPECT_FALSE(replay->Diverged());
}

TEST_F(OutsideText, AnEditedHistoryIsShownEscaped) {
  const std::string file = folder_ + "/history.jsonl";
  std::ofstream(file)
      << "{\"time\":\"2026-12-11T13:55:02Z\\u001b[2J\",\"group\":\"keyboard\",\"product\":\"0074\","
         "\"path\":\""
      << kHostileJson
      << "\",\"model\":14,\"before\":\"5.2.1\",\"after\":\"6.0.0\",\"result\":\"upgraded\",\"exit\":0}\n";
  std::ostringstream out;
  std::ostringstream errors;
  EXPECT_EQ(PrintHistory(HistoryLog(file), false, out, errors), 0);
  ExpectNoCommands(out.str());
  EXPECT_EQ(out.str(), std::string("2026-12-11T13:55:02Z\\x1b[2J  keyboard 0074 model 14  5.2.1 -> 6.0.0  upgraded "
                                   "(exit 0)  ") +
                           kHostileShown + "\n");
}

// --history --json shows the file's lines as they are: one the program's writer could not have
// made (raw C1 or other control characters, bytes that are not UTF-8) is skipped and counted, the
// escaped one is shown.
TEST_F(OutsideText, HistoryAsJsonShowsOnlyLinesTheWriterCouldHaveMade) {
  const std::string entry =
      "{\"time\":\"2026-12-11T13:55:02Z\",\"group\":\"keyboard\",\"product\":\"0074\",\"path\":\"PATH\",\"model\":14,"
      "\"before\":\"5.2.1\",\"after\":\"6.0.0\",\"result\":\"upgraded\",\"exit\":0}";
  const auto withPath = [&entry](const std::string& path) {
    std::string line = entry;
    line.replace(line.find("PATH"), 4, path);
    return line;
  };
  const std::string file = folder_ + "/history.jsonl";
  std::ofstream(file) << withPath(kHostileJson) << "\n"
                      << withPath(
                             "/dev/hidraw2\xC2\x9B"
                             "2J")
                      << "\n"
                      << withPath("/dev/hidraw2\xff") << "\n"
                      << withPath("/dev/hidraw2\x1b[2J") << "\n";
  std::ostringstream out;
  std::ostringstream errors;
  EXPECT_EQ(PrintHistory(HistoryLog(file), true, out, errors), 0);
  EXPECT_EQ(out.str(), withPath(kHostileJson) + "\n");
  EXPECT_NE(errors.str().find("skipped 3 line(s)"), std::string::npos) << errors.str();
}

}  // namespace
