#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/SingleInstance.h"
#include "tests/support/FolderTest.h"

using platform::SingleInstance;

namespace {

class SingleInstanceTest : public testsupport::FolderTest {};

}  // namespace

TEST_F(SingleInstanceTest, SecondStartPingsTheFirstAndIsTurnedAway) {
  std::atomic<int> pings{0};
  auto first = SingleInstance::Claim([&] { ++pings; }, folder_);
  ASSERT_EQ(first.outcome, SingleInstance::Outcome::First);
  ASSERT_TRUE(first.instance);

  const auto second = SingleInstance::Claim([] {}, folder_);
  EXPECT_EQ(second.outcome, SingleInstance::Outcome::OtherAnswered);
  EXPECT_FALSE(second.instance);
  EXPECT_EQ(pings.load(), 1);
}

TEST_F(SingleInstanceTest, TheLockIsFreedWhenTheFirstEnds) {
  {
    auto first = SingleInstance::Claim([] {}, folder_);
    ASSERT_EQ(first.outcome, SingleInstance::Outcome::First);
  }
  const auto next = SingleInstance::Claim([] {}, folder_);
  EXPECT_EQ(next.outcome, SingleInstance::Outcome::First);
}

TEST_F(SingleInstanceTest, AStaleSocketFromACrashedInstanceDoesNotBlockAStart) {
  // A crashed instance leaves its socket file but no lock holder.
  {
    std::FILE* f = std::fopen((folder_ + "/rirud-uvariza.sock").c_str(), "w");
    std::fclose(f);
  }
  auto first = SingleInstance::Claim([] {}, folder_);
  EXPECT_EQ(first.outcome, SingleInstance::Outcome::First);
  const auto second = SingleInstance::Claim([] {}, folder_);
  EXPECT_EQ(second.outcome, SingleInstance::Outcome::OtherAnswered);
}

// The fallback folder under /tmp is trusted only when nobody else can have made or changed it.
TEST_F(SingleInstanceTest, OnlyAPrivateRealFolderIsTrustedAsTheFallback) {
  std::string problem;
  ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
  EXPECT_TRUE(SingleInstance::IsPrivateFolder(folder_, problem)) << problem;

  const std::string link = folder_ + "-link";
  ASSERT_EQ(symlink(folder_.c_str(), link.c_str()), 0);
  EXPECT_FALSE(SingleInstance::IsPrivateFolder(link, problem));
  EXPECT_EQ(problem, "is a symbolic link");
  unlink(link.c_str());

  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  EXPECT_FALSE(SingleInstance::IsPrivateFolder(folder_, problem));
  EXPECT_EQ(problem, "has mode 0755, not 0700");

  EXPECT_FALSE(SingleInstance::IsPrivateFolder(folder_ + "/missing", problem));
}
