#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/SettingsStore.h"
#include "tests/support/FolderTest.h"

namespace {

// Each test reads and writes a settings file in a folder of its own.
using SettingsKey = testsupport::FolderTest;

// Something other than a regular file at the settings path is not ours to read; a FIFO used to
// block the program for ever when it was opened.
TEST_F(SettingsKey, AFifoAtTheSettingsPathIsNotReadAndDoesNotBlock) {
  const std::filesystem::path fifo = std::filesystem::path(folder_) / "settings.conf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(platform::SettingsKey::Open(fifo, "Software\\Vorlan\\RirudUvariza").has_value());
}

// Saving the language replaces the file; the new one must not be readable by more users, nor
// belong to another, than the one it replaces.
TEST_F(SettingsKey, AReplacedFileKeepsItsModeAndOwner) {
  const std::filesystem::path file = std::filesystem::path(folder_) / "settings.conf";
  const bool root = geteuid() == 0;
  std::ofstream(file) << "[Software\\Vorlan\\RirudUvariza]\nnumber Translation=1\n";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  if (root) {
    ASSERT_EQ(chown(file.c_str(), 4321, 4322), 0);  // kept for another account by an administrator
  }

  auto key = platform::SettingsKey::Open(file, "Software\\Vorlan\\RirudUvariza");
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->SetNumber("Translation", 3));
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
  }
  EXPECT_EQ(platform::SettingsKey::Open(file, "Software\\Vorlan\\RirudUvariza")->QueryNumber("Translation"), 3u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1) << "no temporary file is left";
}

}  // namespace
