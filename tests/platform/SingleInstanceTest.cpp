/*
 * Exercises SingleInstance in a folder of each test's own. Claim either takes the lock, giving
 * Outcome::First with an instance, or finds it held, which makes the holder's callback run and
 * gives Outcome::OtherAnswered with no instance. IsPrivateFolder and ChooseFolder decide where the
 * lock may live. That is the runtime folder when it is absolute and exists, otherwise a fallback
 * accepted only as a real folder of this user with mode 0700, with the reason for a refusal
 * written into problem.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/process/SingleInstance.h"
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

  // The first instance's callback has already run by the time this Claim returns, which is why
  // pings can be checked as 1 right after it.
  const auto second = SingleInstance::Claim([] {}, folder_);
  EXPECT_EQ(second.outcome, SingleInstance::Outcome::OtherAnswered);
  EXPECT_FALSE(second.instance);
  EXPECT_EQ(pings.load(), 1);
}

TEST_F(SingleInstanceTest, TheLockIsFreedWhenTheFirstEnds) {
  {
    // Leaving this block destroys the result, and with it the lock, so the next Claim must become
    // First again.
    auto first = SingleInstance::Claim([] {}, folder_);
    ASSERT_EQ(first.outcome, SingleInstance::Outcome::First);
  }
  const auto next = SingleInstance::Claim([] {}, folder_);
  EXPECT_EQ(next.outcome, SingleInstance::Outcome::First);
}

TEST_F(SingleInstanceTest, AStaleSocketFromACrashedInstanceDoesNotBlockAStart) {
  // A crashed instance leaves its socket file but no lock holder.
  {
    // An empty file at the socket's name is what a crashed instance leaves behind. Claim must take
    // the name over rather than treat it as a live instance.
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
  EXPECT_EQ(problem, "is a symbolic link, not a folder");
  unlink(link.c_str());

  // With group and other bits set the folder is refused, and its mode is given in octal, as 0755.
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  EXPECT_FALSE(SingleInstance::IsPrivateFolder(folder_, problem));
  EXPECT_EQ(problem, "has mode 0755, not 0700");

  EXPECT_FALSE(SingleInstance::IsPrivateFolder(folder_ + "/missing", problem));
}

// Without a usable runtime folder the lock goes under /tmp; a folder there that another user
// made, or that is broken, is named with what is wrong with it instead of being taken for a
// running updater.
TEST_F(SingleInstanceTest, TheLockFolderIsTheRuntimeFolderOrAPrivateFallback) {
  const std::string runtime = folder_ + "/runtime";
  const std::string fallback = folder_ + "/fallback";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  const struct {
    const char* name;
    const char* runtimeDir;
    std::function<void()> prepareFallback;
    std::optional<std::string> chosen;
    std::string problem;
    bool needsRoot = false;  // to give a folder away
  } cases[] = {
      {"runtime folder", runtime.c_str(), [] {}, runtime, ""},
      {"relative runtime folder", "runtime", [] {}, fallback, ""},
      {"missing runtime folder", "/nonexistent/run/user", [] {}, fallback, ""},
      {"no runtime folder", nullptr, [] {}, fallback, ""},
      {"fallback of another user", nullptr,
       [&] {
         ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
         ASSERT_EQ(chown(fallback.c_str(), 4321, 4321), 0);
       },
       std::nullopt, "belongs to user 4321, not to this user", true},
      {"fallback that others may read", nullptr, [&] { ASSERT_EQ(mkdir(fallback.c_str(), 0755), 0); }, std::nullopt,
       "has mode 0755, not 0700"},
      {"fallback that is a link", nullptr, [&] { std::filesystem::create_directory_symlink(runtime, fallback); },
       std::nullopt, "is a symbolic link, not a folder"},
      {"fallback that is a file", nullptr, [&] { std::ofstream(fallback) << "x"; }, std::nullopt,
       "is a regular file, not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root may chown to uid 4321, so the case that gives the fallback away is skipped for
    // other users.
    if (c.needsRoot && geteuid() != 0) continue;
    // Each case starts without a fallback, so a folder, link or file left by an earlier case
    // cannot change the result. remove deletes a link itself, not its target.
    std::filesystem::remove(fallback);
    c.prepareFallback();
    std::string problem;
    // chosen is nullopt when neither folder may be used. problem stays empty whenever a folder was
    // chosen, even when a relative or missing runtime folder was passed over.
    EXPECT_EQ(SingleInstance::ChooseFolder(c.runtimeDir, fallback, problem), c.chosen);
    EXPECT_EQ(problem, c.problem);
  }
}
