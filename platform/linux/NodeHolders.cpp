#include "platform/linux/NodeHolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/PrintableText.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A command name is whatever the process set it to: it reaches the terminal escaped.
constexpr std::size_t kMaxProgramName = 64;

bool SameFile(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The pid a /proc entry names, or 0 for anything that is not a process folder.
int PidOf(const std::string& name) {
  if (name.empty() || name.size() > 9 ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return std::atoi(name.c_str());
}

// Only a descriptor whose link names a file of the node's own name is looked at closely: stat on
// the descriptor reaches the file itself, and a file on a network or user-space file system that
// does not answer would hold the updater up before the transfer.
bool HoldsOpen(const fs::path& fdFolder, const std::string& nodeName, const struct stat& node) {
  std::error_code error;
  for (fs::directory_iterator fd(fdFolder, error), end; !error && fd != end; fd.increment(error)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(fd->path(), unreadable).string();
    if (unreadable || target.size() <= nodeName.size() ||
        target.compare(target.size() - nodeName.size(), nodeName.size(), nodeName) != 0) {
      continue;
    }
    struct stat opened {};
    // stat follows the descriptor's link to the very file it has open.
    if (::stat(fd->path().c_str(), &opened) == 0 && SameFile(opened, node)) return true;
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
  struct stat wanted {};
  if (::stat(node.c_str(), &wanted) != 0) return holders;
  const std::string nodeName = "/" + fs::path(node).filename().string();
  std::error_code error;
  for (fs::directory_iterator entry(procRoot, error), end; !error && entry != end; entry.increment(error)) {
    const int pid = PidOf(entry->path().filename().string());
    if (pid == 0 || pid == self) continue;
    if (HoldsOpen(entry->path() / "fd", nodeName, wanted)) {
      holders.push_back({pid, ProgramName(entry->path())});
    }
  }
  std::sort(holders.begin(), holders.end(),
            [](const HidInterfaceHolder& a, const HidInterfaceHolder& b) { return a.pid < b.pid; });
  return holders;
}

}  // namespace platform
