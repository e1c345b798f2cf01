// Finding the other processes that have a device node open, in a made-up /proc and in the real one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/NodeHolders.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FolderTest.h"

namespace {

namespace fs = std::filesystem;
using platform::FindNodeHolders;
using platform::HidInterfaceHolder;

class NodeHoldersTest : public testsupport::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    node = folder_ + "/hidraw3";
    other = folder_ + "/hidraw4";
    std::ofstream(node) << "node";
    std::ofstream(other) << "other";
    std::filesystem::create_directories(folder_ + "/copy");
    std::ofstream(folder_ + "/copy/hidraw3") << "copy";
    proc = folder_ + "/proc";
  }

  // A process folder whose descriptors point at `targets` (a file name or "" for a folder
  // without fd, as another user's process shows).
  void Process(const std::string& pid, const std::string& comm, const std::vector<std::string>& targets) {
    const fs::path folder = fs::path(proc) / pid;
    fs::create_directories(folder);
    std::ofstream(folder / "comm") << comm;
    int fd = 3;
    for (const std::string& target : targets) {
      fs::create_directories(folder / "fd");
      fs::create_symlink(target, folder / "fd" / std::to_string(fd++));
    }
  }

  std::string node, other, proc;
};

TEST_F(NodeHoldersTest, NamesEachOtherProcessHoldingTheNodeOnceInPidOrder) {
  Process("812", "keyd\n", {other, node, node});
  Process("99", "ibus\x1b[2Jdaemon\n", {node});
  Process("5", "rirud-uvariza\n", {node});               // this process
  Process("40", "editor\n", {other});                    // another file
  Process("41", "hidden\n", {});                         // its descriptors cannot be read
  Process("self", "self\n", {node});                     // not a process folder
  Process("42", "gone\n", {folder_ + "/gone"});          // a descriptor whose file went
  Process("43", "copy\n", {folder_ + "/copy/hidraw3"});  // another file of the same name
  // A link whose text is not the node's path is never followed to find out where it leads: on a
  // FUSE mount that would be a question that may never be answered.
  Process("44", "elsewhere\n", {folder_ + "/copy/../hidraw3"});

  EXPECT_EQ(FindNodeHolders(node, proc, 5),
            (std::vector<HidInterfaceHolder>{{99, "ibus\\x1b[2Jdaemon"}, {812, "keyd"}}));
  EXPECT_EQ(FindNodeHolders(other, proc, 5), (std::vector<HidInterfaceHolder>{{40, "editor"}, {812, "keyd"}}));
  EXPECT_TRUE(FindNodeHolders(folder_ + "/absent", proc, 5).empty());
  EXPECT_TRUE(FindNodeHolders(node, folder_ + "/no-proc", 5).empty());
}

// A program started by this test holds the node; the test itself, holding it too, is not named.
TEST_F(NodeHoldersTest, FindsARealProcessThroughProc) {
  std::ifstream ownHold(node);
  testsupport::ChildProcess holder;
  ASSERT_TRUE(holder.Start({"/bin/sh", "-c", "exec 3<\"$0\"; echo held; read line || true", node}));
  ASSERT_TRUE(holder.AwaitOutput("held", std::chrono::seconds(10)));

  EXPECT_EQ(FindNodeHolders(node, "/proc", static_cast<int>(::getpid())),
            (std::vector<HidInterfaceHolder>{{static_cast<int>(holder.Pid()), "sh"}}));
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(FindNodeHolders(node, "/proc", static_cast<int>(::getpid())).empty());
}

}  // namespace
