#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app/tasks/HistoryLog.h"
#include "tests/support/FolderTest.h"

namespace {

namespace fs = std::filesystem;

// 2026-12-11T13:55:02Z
const std::chrono::system_clock::time_point kTime = std::chrono::system_clock::from_time_t(1796997302);

HistoryEntry Upgraded() {
  RunOutcome outcome;
  outcome.result = RunResult::kUpgraded;
  outcome.device = DeviceSummary{platform::DeviceGroup::A, 0x0074, "/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2",
                                 14, FirmwareVersion{5, 2, 1}};
  outcome.newVersion = FirmwareVersion{6, 0, 0};
  return {kTime, outcome, ExitStatus::kUpgraded};
}

HistoryEntry FailedWithAnOddPath() {
  RunOutcome outcome;
  outcome.result = RunResult::kFailed;
  outcome.device = DeviceSummary{platform::DeviceGroup::B, 0x007A, "/dev/\"odd\\path\"\t", 7, FirmwareVersion{1, 3, 7}};
  outcome.reason = StepFailure("write block", "/dev/\"odd\\path\"\t", "No such device");
  return {kTime + std::chrono::hours(1), outcome, ExitStatus::kFailed};
}

using HistoryFolder = testsupport::FolderTest;

// A file system with `room` bytes left beyond the file's size, as a full disk gives: the file size
// limit with its signal ignored makes write() stop there with EFBIG.
class RoomLeft {
 public:
  RoomLeft(const fs::path& file, std::uintmax_t room) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(fs::file_size(file) + room);
    setrlimit(RLIMIT_FSIZE, &tight);
  }
  ~RoomLeft() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  RoomLeft(const RoomLeft&) = delete;
  RoomLeft& operator=(const RoomLeft&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

std::string ContentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The disk fills in the middle of an entry: nothing of it stays, the message says why, and the
// next entry is read as its own line. A half line another writer left gets a line of its own.
TEST_F(HistoryFolder, AnEntryIsAppendedWholeOrNotAtAll) {
  const HistoryLog log(fs::path(folder_) / "history.jsonl");
  ASSERT_EQ(log.Append(Upgraded()), "");
  const std::string before = ContentsOf(log.File());
  for (const std::uintmax_t room : {std::uintmax_t{0}, std::uintmax_t{10}}) {
    std::string error;
    {
      const RoomLeft full(log.File(), room);
      error = log.Append(FailedWithAnOddPath());
    }
    EXPECT_EQ(error, "write " + log.File().string() + ": " + std::strerror(EFBIG)) << room;
    EXPECT_EQ(ContentsOf(log.File()), before) << room;
  }
  ASSERT_EQ(log.Append(FailedWithAnOddPath()), "");
  EXPECT_EQ(log.Read().entries.size(), 2u);

  std::ofstream(log.File(), std::ios::app) << "{\"time\":\"2026-";  // cut off by some other program
  ASSERT_EQ(log.Append(Upgraded()), "");
  const HistoryLog::Contents contents = log.Read();
  EXPECT_EQ(contents.entries.size(), 3u);
  EXPECT_EQ(contents.unreadableLines, 1);
}

TEST_F(HistoryFolder, EntriesAreWrittenAsOneLineEachAndReadBack) {
  const HistoryLog log(fs::path(folder_) / "state" / "rirud-uvariza" / "history.jsonl");
  ASSERT_EQ(log.Append(Upgraded()), "");
  ASSERT_EQ(log.Append(FailedWithAnOddPath()), "");

  const HistoryLog::Contents contents = log.Read();
  EXPECT_EQ(contents.error, "");
  EXPECT_EQ(contents.unreadableLines, 0);
  ASSERT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.entries[0],
            "{\"time\":\"2026-12-11T13:55:02Z\",\"group\":\"keyboard\",\"product\":\"0074\","
            "\"path\":\"/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2\",\"model\":14,\"before\":\"5.2.1\","
            "\"after\":\"6.0.0\",\"result\":\"upgraded\",\"exit\":0,\"reason\":null}");
  EXPECT_EQ(DescribeHistoryLine(contents.entries[0]),
            "2026-12-11T13:55:02Z  keyboard 0074 model 14  5.2.1 -> 6.0.0  upgraded (exit 0)  "
            "/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2");
  // Quotes, backslashes and control characters in a path survive the round trip; shown to a
  // person, the control characters are escaped, in the path and in the reason that names it.
  EXPECT_EQ(
      contents.entries[1].substr(contents.entries[1].find("\"path\"")),
      "\"path\":\"/dev/\\\"odd\\\\path\\\"\\t\",\"model\":7,\"before\":\"1.3.7\",\"after\":null,"
      "\"result\":\"failed\",\"exit\":1,\"reason\":\"write block for /dev/\\\"odd\\\\path\\\"\\t: No such device\"}");
  EXPECT_EQ(DescribeHistoryLine(contents.entries[1]),
            "2026-12-11T14:55:02Z  mouse 007a model 7  1.3.7 -> ?  failed (exit 1)  /dev/\"odd\\path\"\\x09  "
            "reason: write block for /dev/\"odd\\path\"\\x09: No such device");
  // Entries written before reasons were kept are still entries.
  EXPECT_EQ(DescribeHistoryLine("{\"time\":\"2026-12-11T13:55:02Z\",\"group\":\"keyboard\",\"product\":\"0074\","
                                "\"path\":\"/dev/hidraw2\",\"model\":14,\"before\":\"5.2.1\",\"after\":null,"
                                "\"result\":\"failed\",\"exit\":1}"),
            "2026-12-11T13:55:02Z  keyboard 0074 model 14  5.2.1 -> ?  failed (exit 1)  /dev/hidraw2");
}

TEST_F(HistoryFolder, LinesThatAreNotEntriesAreCountedAndLeftOut) {
  const fs::path file = fs::path(folder_) / "history.jsonl";
  const HistoryLog log(file);
  ASSERT_EQ(log.Append(Upgraded()), "");
  {
    std::ofstream out(file, std::ios::app);
    out << "{\"time\":\"2026-12-11T13:55:02Z\",\"group\":\"keyb\n"  // a line torn by a crash
        << "\n"
        << "{\"time\":\"x\"}\n"  // an entry without its fields
        << "not json at all\n";
  }
  ASSERT_EQ(log.Append(Upgraded()), "");

  const HistoryLog::Contents contents = log.Read();
  EXPECT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.unreadableLines, 3);
}

// A line far past an entry's length is skipped as it is read, never held whole.
TEST_F(HistoryFolder, AnOverlongLineIsSkippedAndTheEntriesAroundItAreRead) {
  const fs::path file = fs::path(folder_) / "history.jsonl";
  const HistoryLog log(file);
  ASSERT_EQ(log.Append(Upgraded()), "");
  std::ofstream(file, std::ios::app) << std::string(1 << 20, '{') << "\n";
  ASSERT_EQ(log.Append(Upgraded()), "");
  const HistoryLog::Contents contents = log.Read();
  EXPECT_EQ(contents.error, "");
  EXPECT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.unreadableLines, 1);
}

// --history on a FIFO, a device or a folder says what is there instead of waiting or reading for
// ever.
TEST_F(HistoryFolder, AHistoryThatIsNoFileIsToldWithoutBeingRead) {
  const std::string fifo = folder_ + "/history.jsonl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {fifo, fifo + " is a FIFO, not a regular file"},
      {"/dev/zero", "/dev/zero is a character device, not a regular file"},
      {folder_, folder_ + " is a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    const HistoryLog::Contents contents = HistoryLog(c.path).Read();
    EXPECT_EQ(contents.error, c.error);
    EXPECT_TRUE(contents.entries.empty());
  }
}

TEST_F(HistoryFolder, MissingHistoryIsEmptyAndUnwritableHistorySaysWhereAndWhy) {
  EXPECT_EQ(HistoryLog(fs::path(folder_) / "none.jsonl").Read().entries.size(), 0u);
  EXPECT_EQ(HistoryLog(fs::path(folder_) / "none.jsonl").Read().error, "");

  // A file where the folder should be stops even root.
  std::ofstream(fs::path(folder_) / "blocker") << "x";
  const HistoryLog log(fs::path(folder_) / "blocker" / "rirud-uvariza" / "history.jsonl");
  const std::string error = log.Append(Upgraded());
  EXPECT_NE(error.find((fs::path(folder_) / "blocker").string()), std::string::npos) << error;
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

// Sets XDG_STATE_HOME and HOME for one test and restores them afterwards.
class StateEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      const char* value = std::getenv(kNames[i]);
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"XDG_STATE_HOME", "HOME"};
  std::optional<std::string> saved_[2];
};

TEST_F(StateEnvironment, HistoryLivesInTheStateFolderWithTheSimulatedOneApart) {
  ::setenv("HOME", "/home/ada", 1);
  ::setenv("XDG_STATE_HOME", "/var/state/ada", 1);
  EXPECT_EQ(HistoryLog::DefaultFile(HistoryKind::Device), "/var/state/ada/rirud-uvariza/history.jsonl");
  EXPECT_EQ(HistoryLog::DefaultFile(HistoryKind::Simulated), "/var/state/ada/rirud-uvariza/history-simulated.jsonl");
  ::setenv("XDG_STATE_HOME", "relative/state", 1);
  EXPECT_EQ(HistoryLog::DefaultFile(HistoryKind::Device), "/home/ada/.local/state/rirud-uvariza/history.jsonl");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(HistoryLog::DefaultFile(HistoryKind::Device), "/home/ada/.local/state/rirud-uvariza/history.jsonl");
}

}  // namespace
