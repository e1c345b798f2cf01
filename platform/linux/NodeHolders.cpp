#include "platform/linux/NodeHolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/text/PrintableText.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A command name is whatever the process set it to: it reaches the terminal escaped.
constexpr std::size_t kMaxProgramName = 64;

// The pid a /proc entry names, or 0 for anything that is not a process folder.
int PidOf(const std::string& name) {
  if (name.empty() || name.size() > 9 ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return std::atoi(name.c_str());
}

// A descriptor holds the node when its link reads the node's own path. Only the link is read,
// never the file behind it: readlink on /proc/PID/fd/N builds the text from the kernel's record
// of the open file and asks no file system, where stat (or fstatat, which follows the magic link
// whatever its flags say about the last name) asks the file system the file lives on, and a
// user's FUSE mount holding a file called ".../hidraw3" could leave that unanswered for ever, with
// the updater, run as root, waiting before the transfer. A descriptor opened through another path
// (a mount namespace of its own) is then not seen: the names are advice to the user, and a missed
// one costs less than a hang.
//
// Where the node is reached through a path the link does not show (a node bound or redirected
// from elsewhere, as the test bed's nodes are), a link to a file of the node's name still holds
// it when the kernel's own record of the descriptor (/proc/PID/fdinfo/N, which asks no file
// system either) names the node's inode.
struct Node {
  std::string path;
  std::string name;
  ino_t inode = 0;
};

std::optional<ino_t> InodeOfDescriptor(const fs::path& fdinfo) {
  std::ifstream info(fdinfo);
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("ino:", 0) == 0) return static_cast<ino_t>(std::strtoull(line.c_str() + 4, nullptr, 10));
  }
  return std::nullopt;
}

bool HoldsOpen(const fs::path& processFolder, const Node& node) {
  std::error_code error;
  for (fs::directory_iterator fd(processFolder / "fd", error), end; !error && fd != end; fd.increment(error)) {
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(fd->path(), unreadable);
    if (unreadable) continue;
    if (target == node.path) return true;
    if (node.inode != 0 && target.filename() == node.name &&
        InodeOfDescriptor(processFolder / "fdinfo" / fd->path().filename()) == node.inode) {
      return true;
    }
  }
  return false;
}

std::string ProgramName(const fs::path& processFolder) {
  std::ifstream comm(processFolder / "comm");
  std::string line;
  std::getline(comm, line);
  const std::string name = PrintableText(line.substr(0, kMaxProgramName));
  return name.empty() ? "?" : name;
}

}  // namespace

std::vector<HidInterfaceHolder> FindNodeHolders(const std::string& node, const std::string& procRoot, int self) {
  std::vector<HidInterfaceHolder> holders;
  // The node's path as the kernel writes it in the links: absolute, without links of its own.
  std::error_code error;
  Node wanted;
  wanted.path = fs::canonical(node, error).string();
  if (error) return holders;
  wanted.name = fs::path(wanted.path).filename().string();
  if (struct stat status{}; ::stat(wanted.path.c_str(), &status) == 0) wanted.inode = status.st_ino;
  for (fs::directory_iterator entry(procRoot, error), end; !error && entry != end; entry.increment(error)) {
    const int pid = PidOf(entry->path().filename().string());
    if (pid == 0 || pid == self) continue;
    if (HoldsOpen(entry->path(), wanted)) {
      holders.push_back({pid, ProgramName(entry->path())});
    }
  }
  std::sort(holders.begin(), holders.end(),
            [](const HidInterfaceHolder& a, const HidInterfaceHolder& b) { return a.pid < b.pid; });
  return holders;
}

}  // namespace platform
