// The program replaying recorded sessions: the recordings kept in this folder, and sessions of the
// simulated devices recorded here and replayed at once. Every run is the real program, headless,
// with a bound on how long it may take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FolderTest.h"
#include "tests/support/OutputLines.h"

using testsupport::Finished;
using testsupport::Lines;
using testsupport::ScreenLines;
using testsupport::ScreensWithButtons;

namespace {

namespace fs = std::filesystem;

// Far more than a run needs (the slowest, the mouse's upgrade, takes about 12 s).
constexpr auto kRunBound = std::chrono::seconds(120);

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One line of the folder's README table.
struct Expectation {
  std::string file;
  std::vector<std::string> options;
  std::vector<std::string> screens;  // phrases, in the order the screens show them
  int status = -1;
};

void PrintTo(const Expectation& e, std::ostream* out) { *out << e.file; }

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::stringstream in(row.substr(1));
  std::string cell;
  while (std::getline(in, cell, '|')) {
    const std::size_t first = cell.find_first_not_of(' ');
    cells.push_back(first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
  }
  return cells;
}

std::vector<std::string> Between(const std::string& text, char mark) {
  std::vector<std::string> parts;
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    const std::size_t end = text.find(mark, at + 1);
    if (end == std::string::npos) break;
    parts.push_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return parts;
}

std::vector<Expectation> ReadmeTable() {
  std::vector<Expectation> table;
  for (const std::string& row : Lines(ReadFile(fs::path(RIRUD_RECORDINGS_DIR) / "README.md"))) {
    if (!row.starts_with("| ")) continue;
    const std::vector<std::string> cells = Cells(row);
    if (cells.size() < 5 || !cells[0].ends_with(".jsonl")) continue;
    Expectation e;
    e.file = cells[0];
    const std::vector<std::string> code = Between(cells[2], '`');
    std::stringstream words(code.empty() ? "" : code[0]);
    for (std::string word; words >> word;) e.options.push_back(word);
    e.screens = Between(cells[3], '"');
    e.status = std::atoi(cells[4].c_str());
    table.push_back(std::move(e));
  }
  return table;
}

// Each phrase is on a screen at or after the one the phrase before it was on; the last is on the
// screen the program ended on. Returns what is missing, or nothing.
std::string MissingScreens(const std::vector<std::string>& lines, const std::vector<std::string>& phrases) {
  std::size_t at = 0;
  for (const std::string& phrase : phrases) {
    while (at < lines.size() && !Contains(lines[at], phrase)) ++at;
    if (at == lines.size()) return "no screen with \"" + phrase + "\" in its place";
  }
  if (!phrases.empty() && at + 1 != lines.size()) return "it did not end on \"" + phrases.back() + "\"";
  return {};
}

class RecordedSessions : public testsupport::FolderTest {
 protected:
  // A headless run of the program; never near real devices: a replay runs without umockdev's
  // preload, and the simulated device replaces the hardware.
  Finished Run(std::vector<std::string> options) const {
    options.insert(options.begin(), RIRUD_PROGRAM);
    options.push_back("--headless");
    Finished run = testsupport::RunProgram(options,
                                           {"XDG_RUNTIME_DIR=" + folder_, "XDG_STATE_HOME=" + folder_ + "/state",
                                            "RIRUD_UVARIZA_SETTINGS=" + folder_ + "/none.conf", "LANG=C",
                                            "LC_ALL=", "LC_MESSAGES=", "LD_PRELOAD=", "UMOCKDEV_DIR="},
                                           kRunBound);
    EXPECT_TRUE(run.status.has_value()) << "still running after " << kRunBound.count() << " s: " << options[1];
    return run;
  }

  Finished Replay(const fs::path& file, std::vector<std::string> options = {"--yes"}) const {
    options.insert(options.begin(), {"--replay", file.string()});
    return Run(options);
  }
};

}  // namespace

// Letters and digits of a file name, for a test's name.
std::string TestName(const std::string& file) {
  std::string name;
  for (char c : file.substr(0, file.find('.'))) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

TEST_F(RecordedSessions, EveryRecordingHereHasAReadmeLineAndEveryLineItsRecording) {
  const std::vector<Expectation> table = ReadmeTable();
  ASSERT_GE(table.size(), 3u) << "the README's table was not read";
  std::set<std::string> listed;
  for (const Expectation& e : table) {
    listed.insert(e.file);
    EXPECT_TRUE(fs::exists(fs::path(RIRUD_RECORDINGS_DIR) / e.file)) << e.file << " is listed, but not here";
    EXPECT_FALSE(e.screens.empty()) << e.file;
  }
  for (const auto& entry : fs::directory_iterator(RIRUD_RECORDINGS_DIR)) {
    if (entry.path().extension() == ".jsonl") {
      EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path() << " has no line in the README";
    }
  }
}

class ReadmeLine : public RecordedSessions, public ::testing::WithParamInterface<Expectation> {};

TEST_P(ReadmeLine, ReplayShowsItsScreensAndEndsWithItsStatus) {
  const Expectation& e = GetParam();
  std::vector<std::string> options = e.options;
  options.erase(std::remove(options.begin(), options.end(), "--headless"), options.end());
  const Finished run = Replay(fs::path(RIRUD_RECORDINGS_DIR) / e.file, options);
  EXPECT_EQ(run.status, e.status) << run.errors;
  EXPECT_EQ(MissingScreens(ScreenLines(run.output), e.screens), "") << run.output;
}

INSTANTIATE_TEST_SUITE_P(Recordings, ReadmeLine, ::testing::ValuesIn(ReadmeTable()),
                         [](const auto& param) { return TestName(param.param.file); });

struct SimulatedCase {
  const char* name;
  const char* simulate;
};

void PrintTo(const SimulatedCase& c, std::ostream* out) { *out << c.simulate; }

class SimulatedSession : public RecordedSessions, public ::testing::WithParamInterface<SimulatedCase> {};

TEST_P(SimulatedSession, ReplaysToTheSameScreensVerdictAndStatus) {
  const fs::path file = fs::path(folder_) / "session.jsonl";
  const Finished recorded = Run({GetParam().simulate, "--yes", "--record", file.string()});
  ASSERT_TRUE(recorded.status.has_value());
  const Finished replayed = Replay(file);
  EXPECT_EQ(replayed.status, recorded.status) << replayed.errors;
  EXPECT_EQ(replayed.errors, recorded.errors) << "the replay followed the recording, failure lines included";
  const std::vector<std::string> screens = ScreensWithButtons(recorded.output);
  ASSERT_EQ(screens.size(), 2u) << "the offer and the result: " << recorded.output;
  EXPECT_EQ(ScreensWithButtons(replayed.output), screens);
  EXPECT_TRUE(Contains(replayed.output, "Transfer in progress")) << replayed.output;
}

INSTANTIATE_TEST_SUITE_P(Devices, SimulatedSession,
                         ::testing::Values(SimulatedCase{"KeyboardUpgraded",
                                                         "--simulate=keyboard,pid=0074,restart-ms=200"},
                                           SimulatedCase{"KeyboardPulledOutDuringTheTransfer",
                                                         "--simulate=keyboard,pid=0074,remove-at-block=100"},
                                           SimulatedCase{"MouseUpgraded", "--simulate=mouse,restart-ms=200"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(RecordedSessions, AnOfferNotTakenReplayedWithYesStopsAtTheFirstUnrecordedWrite) {
  const fs::path file = fs::path(RIRUD_RECORDINGS_DIR) / "keyboard-offer-declined.jsonl";
  const int lastLine = static_cast<int>(Lines(ReadFile(file)).size());
  const Finished run = Replay(file);
  EXPECT_EQ(run.status, 1) << "a replay the program left is a failure";
  // Other lines may come before (the machine could not be kept awake, say); the replay's own
  // message is one, with the bytes written on its second line, then the program's line about
  // the transfer it could not start.
  std::vector<std::string> errors = Lines(run.errors);
  const auto first =
      std::find_if(errors.begin(), errors.end(), [](const std::string& line) { return Contains(line, "replay of "); });
  errors.erase(errors.begin(), first);
  ASSERT_EQ(errors.size(), 3u) << run.errors;
  EXPECT_TRUE(Contains(errors[0], "replay of " + file.string() +
                                      " stopped: the program made a feature-report write to "
                                      "/dev/hidraw2 (usb-sim-1.1:1.2 vid_2d9b&pid_0074&mi_02) after the end of the "
                                      "recording (its last line is " +
                                      std::to_string(lastLine) + ")"))
      << errors[0];
  EXPECT_TRUE(errors[1].starts_with("  actual:   00 00 08 ")) << "the start of the transfer: " << errors[1];
  EXPECT_TRUE(errors[2].starts_with("rirud-uvariza: start transfer to /dev/hidraw2")) << errors[2];
  const std::vector<std::string> lines = ScreenLines(run.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(Contains(lines.back(), "Firmware upgrade was NOT successful!")) << lines.back();
  EXPECT_TRUE(Lines(run.output).back().starts_with(R"({"result":"failed","exit":1,)")) << run.output;
}

// The version reply of the detection, edited: the program judges the version it reads.
TEST_F(RecordedSessions, ARecordingEditedToAnotherVersionGivesThatVersionsVerdict) {
  std::string text = ReadFile(fs::path(RIRUD_RECORDINGS_DIR) / "keyboard-upgrade.jsonl");
  // A response (code 15 hex) carries the version in bytes 4 to 6.
  const std::string response = "\"report\":\"00 00 15 ";
  const std::size_t at = text.find(response);
  ASSERT_NE(at, std::string::npos);
  const std::size_t version = at + response.size() + 3;
  ASSERT_EQ(text.substr(version, 8), "05 02 01");
  text.replace(version, 8, "06 00 00");
  const fs::path edited = fs::path(folder_) / "edited.jsonl";
  std::ofstream(edited, std::ios::binary) << text;

  const Finished replayed = Replay(edited);
  const Finished simulated = Run({"--simulate=keyboard,pid=0074,version=6.0.0", "--yes"});
  EXPECT_EQ(replayed.errors, "");
  EXPECT_EQ(replayed.status, simulated.status);
  EXPECT_EQ(ScreensWithButtons(replayed.output), ScreensWithButtons(simulated.output));
  EXPECT_TRUE(Contains(replayed.output, "version 6.0.0")) << replayed.output;
  EXPECT_FALSE(Contains(replayed.output, "UPGRADE NOW")) << "nothing to offer: " << replayed.output;
}

TEST_F(RecordedSessions, ARecordingCutMidLineIsReplayedUpToItsLastWholeLine) {
  const std::string text = ReadFile(fs::path(RIRUD_RECORDINGS_DIR) / "keyboard-upgrade.jsonl");
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GT(lines.size(), 200u);
  std::size_t cut = 0;
  for (int i = 0; i < 199; ++i) cut = text.find('\n', cut) + 1;
  cut += lines[199].size() / 2;  // in the middle of line 200, a block of the transfer
  const fs::path file = fs::path(folder_) / "cut.jsonl";
  std::ofstream(file, std::ios::binary) << text.substr(0, cut);

  const Finished run = Replay(file);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Contains(run.errors, "after the end of the recording (its last line is 199)")) << run.errors;
  const std::vector<std::string> screens = ScreenLines(run.output);
  ASSERT_FALSE(screens.empty());
  EXPECT_TRUE(Contains(screens.back(), "Firmware upgrade was NOT successful!")) << screens.back();
}
