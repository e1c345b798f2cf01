// Every file the program writes, with something else than a regular file waiting at its path: a
// link another user planted (to a file of the user's, or to nowhere), a FIFO, a folder. None of
// them may be followed, written through or waited on; each is refused with a message that says
// what is there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "app/tasks/HistoryLog.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"
#include "platform/io/Warning.h"
#include "platform/process/SingleInstance.h"
#include "platform/recording/RecordingHidSystem.h"
#include "tests/support/FolderTest.h"
#include "toolkit/graphics/PngWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPrecious[] = "the user's own file\n";

// A machine without devices: the recorder is refused before it would ask anything.
class NoDevices final : public platform::HidSystem {
 public:
  std::vector<platform::HidInterfaceInfo> ListInterfaces() override { return {}; }
  std::unique_ptr<platform::HidDevice> Open(const std::string&, bool, bool, int& error) override {
    error = ENODEV;
    return nullptr;
  }
  void SetEventHandler(std::function<void(const platform::HidEvent&)>) override {}
};

// Writes what the program writes at `path`; returns what it said went wrong ("" for nothing).
using Writer = std::function<std::string(const std::string& path)>;

std::string AppendHistory(const std::string& path) {
  HistoryEntry entry;
  entry.outcome.device = DeviceSummary{platform::DeviceGroup::A, 0x0074, "/dev/hidraw2", 14, FirmwareVersion{5, 2, 1}};
  return HistoryLog(path).Append(entry);
}

std::string StartRecording(const std::string& path) {
  NoDevices machine;
  platform::RealClock clock;
  std::string error;
  return platform::RecordingHidSystem::Create(machine, clock, path, 0x2D9B, error) ? "" : error;
}

// The lock file sits in the folder the instance is claimed in; what is wrong with it is warned.
std::string ClaimInstance(const std::string& path) {
  std::string said;
  platform::SetWarningSink([&said](std::string_view line) { said += line; });
  const auto claim = platform::SingleInstance::Claim([] {}, fs::path(path).parent_path().string());
  platform::SetWarningSink(nullptr);
  return said;
}

std::string SaveScreenshot(const std::string& path) {
  std::string error;
  return platform::WritePng(platform::Surface(4, 4, 0x336699), path, &error) ? "" : error;
}

std::string StoreSetting(const std::string& path) {
  auto key = platform::SettingsKey::Open(path, "Software\\Vorlan\\RirudUvariza");
  return key && key->SetNumber("Translation", 4) ? "" : "refused";
}

struct PathCase {
  const char* name;
  const char* file;  // its name in the folder
  Writer write;
};

struct OddFile {
  const char* name;
  std::function<void(const std::string& path, const std::string& victim)> make;
  const char* said;  // what the message says is there ("" where the writer gives no reason)
};

const PathCase kPaths[] = {
    {"History", "history.jsonl", AppendHistory},           {"Recording", "session.jsonl", StartRecording},
    {"InstanceLock", "rirud-uvariza.lock", ClaimInstance}, {"Screenshot", "001-upgrade.png", SaveScreenshot},
    {"Settings", "settings.conf", StoreSetting},
};

const OddFile kOddFiles[] = {
    {"LinkToTheUsersFile", [](const std::string& path, const std::string& victim) { fs::create_symlink(victim, path); },
     "is a symbolic link"},
    {"LinkToNowhere",
     [](const std::string& path, const std::string& victim) { fs::create_symlink(victim + ".none", path); },
     "is a symbolic link"},
    {"Fifo", [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
     "is a FIFO"},
    {"Folder", [](const std::string& path, const std::string&) { fs::create_directory(path); }, "is a folder"},
};

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class OddFilesTest : public testsupport::FolderTest,
                     public testing::WithParamInterface<std::tuple<PathCase, OddFile>> {};

TEST_P(OddFilesTest, IsRefusedNeverFollowedNorWaitedOn) {
  const auto& [where, odd] = GetParam();
  const std::string victim = folder_ + "/victim";
  const std::string path = folder_ + "/" + where.file;
  std::ofstream(victim) << kPrecious;
  odd.make(path, victim);
  struct stat before {};
  ASSERT_EQ(lstat(path.c_str(), &before), 0);

  auto written = std::async(std::launch::async, [&] { return where.write(path); });
  if (written.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Give the writer the reader it waits for, so that the test can end and say why.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    written.wait();
    if (reader >= 0) close(reader);
    FAIL() << where.name << " waited for the other end of " << odd.name;
  }
  const std::string said = written.get();

  EXPECT_NE(said, "") << "written through " << odd.name;
  if (std::string(where.name) != "Settings") {
    EXPECT_NE(said.find(path + " " + odd.said), std::string::npos) << said;
  }
  EXPECT_EQ(Contents(victim), kPrecious);
  EXPECT_FALSE(fs::exists(victim + ".none"));
  struct stat after {};
  ASSERT_EQ(lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
  EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(EveryWrittenFile, OddFilesTest,
                         testing::Combine(testing::ValuesIn(kPaths), testing::ValuesIn(kOddFiles)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
                         });

}  // namespace
