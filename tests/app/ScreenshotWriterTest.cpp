#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/frontend/ScreenshotWriter.h"
#include "platform/io/Warning.h"
#include "tests/support/FolderTest.h"
#include "toolkit/graphics/PngWriter.h"

namespace {

using ScreenshotFolder = testsupport::FolderTest;

// A disk that takes a picture only when the test lets it.
struct SlowDisk {
  std::string Save(const std::string& path, const platform::Surface&) {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
    saved.push_back(std::filesystem::path(path).filename().string());
    return {};
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool AwaitStart() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [this] { return started; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool released = false;
  std::vector<std::string> saved;
};

// A disk (or a FIFO in the folder) that does not take a picture never holds the dialog that
// painted the screen: screens past the few that wait are not saved, with a message each.
TEST_F(ScreenshotFolder, AScreenNeverWaitsForTheDisk) {
  SlowDisk disk;
  std::vector<std::string> warnings;
  platform::SetWarningSink([&](std::string_view line) { warnings.emplace_back(line); });
  {
    ScreenshotWriter writer(
        folder_, [&](const std::string& path, const platform::Surface& image) { return disk.Save(path, image); });
    writer.Queue("001-upgrade.png", platform::Surface(2, 2));
    ASSERT_TRUE(disk.AwaitStart());
    for (int i = 2; i <= 6; ++i) writer.Queue("00" + std::to_string(i) + "-upgrade.png", platform::Surface(2, 2));
    disk.Release();
  }  // the pictures still waiting are written before the writer goes
  platform::SetWarningSink(nullptr);
  EXPECT_EQ(disk.saved,
            (std::vector<std::string>{"001-upgrade.png", "002-upgrade.png", "003-upgrade.png", "004-upgrade.png"}));
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "rirud-uvariza: screenshot " + folder_ +
                             "/005-upgrade.png not saved: 4 earlier ones are still being written\n");
}

TEST_F(ScreenshotFolder, PicturesAreWrittenIntoTheFolder) {
  { ScreenshotWriter(folder_).Queue("001-upgrade.png", platform::Surface(3, 2, 0x123456)); }
  EXPECT_TRUE(std::filesystem::is_regular_file(folder_ + "/001-upgrade.png"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1) << "no temporary file is left";
}

// In a sticky folder that others write to, a file of another user's named like a screenshot is
// theirs: it is neither replaced nor given a picture of ours.
TEST_F(ScreenshotFolder, AnotherUsersFileOfTheSameNameIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a file away";
  ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
  const std::string theirs = folder_ + "/001-upgrade.png";
  std::ofstream(theirs) << "their picture";
  ASSERT_EQ(chown(theirs.c_str(), 4321, 4321), 0);
  std::string error;
  EXPECT_FALSE(platform::WritePng(platform::Surface(2, 2), theirs, &error));
  EXPECT_EQ(error, theirs + " belongs to user 4321; not replaced");
  std::ifstream in(theirs);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "their picture");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1) << "no temporary file is left";
}

// Where another user can write, the pictures could be replaced or taken away: such a folder is
// refused, unless it is sticky (nobody may then touch another's files in it).
TEST_F(ScreenshotFolder, OnlyAFolderNoOtherUserCanWriteToIsTaken) {
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;  // 0: this process's user
    std::string refusal;
  } cases[] = {
      {"private", 0700, 0, ""},
      {"readable by all", 0755, 0, ""},
      {"writable by the group", 0775, 0, "has mode 0775: other users can write to it"},
      {"writable by all", 0777, 0, "has mode 0777: other users can write to it"},
      {"sticky, writable by all", 01777, 0, ""},
      {"another user's", 0755, 4321, "belongs to user 4321, who could replace or remove the screenshots"},
      {"another user's, sticky", 01777, 4321, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != 0 && geteuid() != 0) continue;  // only root gives a folder away
    const std::string folder = folder_ + "/shots";
    std::filesystem::remove_all(folder);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(chown(folder.c_str(), c.owner, c.owner), 0);
    }
    const std::string refused = ScreenshotWriter::CheckFolder(folder);
    if (c.refusal.empty()) {
      EXPECT_EQ(refused, "");
    } else {
      EXPECT_EQ(refused.rfind(folder + " " + c.refusal, 0), 0u) << refused;
    }
  }
  std::ofstream(folder_ + "/file") << "x";
  EXPECT_EQ(ScreenshotWriter::CheckFolder(folder_ + "/file"), folder_ + "/file is a regular file, not a folder");
  EXPECT_EQ(ScreenshotWriter::CheckFolder(folder_ + "/new/shots"), "");
  EXPECT_TRUE(std::filesystem::is_directory(folder_ + "/new/shots"));
}

}  // namespace
