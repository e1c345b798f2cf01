#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/SettingsStore.h"

namespace {

// Something other than a regular file at the settings path is not ours to read; a FIFO used to
// block the program for ever when it was opened.
TEST(SettingsKey, AFifoAtTheSettingsPathIsNotReadAndDoesNotBlock) {
  char folder[] = "/tmp/rirud-settings-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::filesystem::path fifo = std::filesystem::path(folder) / "settings.conf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(platform::SettingsKey::Open(fifo, "Software\\Vorlan\\RirudUvariza").has_value());
  std::filesystem::remove_all(folder);
}

}  // namespace
