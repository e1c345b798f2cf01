#include "platform/linux/NodeAccessReader.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace platform {

namespace {

constexpr std::array<const char*, 3> kRuleFolders = {"/etc/udev/rules.d", "/lib/udev/rules.d", "/usr/lib/udev/rules.d"};

// The kernel's format of the ACL attribute: a version word, then entries of tag, permissions
// and id, all little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint16_t kReadWrite = 0x04 | 0x02;
constexpr std::size_t kAclHeaderSize = 4;
constexpr std::size_t kAclEntrySize = 8;

std::uint32_t LittleEndian(const unsigned char* bytes, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// The users the ACL grants read and write, with its mask applied.
std::vector<unsigned> AclUsers(const std::string& file) {
  std::vector<unsigned char> acl(1024);
  const ssize_t size = ::getxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size());
  if (size < static_cast<ssize_t>(kAclHeaderSize) || LittleEndian(acl.data(), 4) != kAclVersion) return {};
  std::vector<std::pair<unsigned, std::uint16_t>> users;
  std::uint16_t mask = kReadWrite;
  for (std::size_t at = kAclHeaderSize; at + kAclEntrySize <= static_cast<std::size_t>(size); at += kAclEntrySize) {
    const auto tag = static_cast<std::uint16_t>(LittleEndian(&acl[at], 2));
    const auto permissions = static_cast<std::uint16_t>(LittleEndian(&acl[at + 2], 2));
    if (tag == kAclUser) users.emplace_back(LittleEndian(&acl[at + 4], 4), permissions);
    if (tag == kAclMask) mask = permissions;
  }
  std::vector<unsigned> granted;
  for (const auto& [user, permissions] : users) {
    if ((permissions & mask & kReadWrite) == kReadWrite) granted.push_back(user);
  }
  return granted;
}

// The value of `key="..."` on a line, or nullopt.
std::optional<std::string> Assigned(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key + "=\"");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + key.size() + 2;
  const std::size_t end = line.find('"', start);
  if (end == std::string::npos) return std::nullopt;
  return line.substr(start, end - start);
}

void ReadRule(const NodeAccessPlaces& places, NodeAccessFacts& facts) {
  for (const char* folder : kRuleFolders) {
    const std::string shown = std::string(folder) + "/" + places.ruleName;
    std::ifstream rule(places.root + shown);
    if (!rule) continue;
    facts.ruleFile = shown;
    std::string line;
    while (std::getline(rule, line)) {
      if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] == '#') continue;
      if (const auto group = Assigned(line, "GROUP")) facts.ruleGroup = *group;
      if (line.find("TAG+=\"uaccess\"") != std::string::npos) facts.ruleGrantsSeat = true;
    }
    return;  // udev reads only the first file of a name
  }
}

std::vector<gid_t> ProcessGroups() {
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(0, count)));
  groups.push_back(::getegid());
  return groups;
}

bool Holds(const std::vector<gid_t>& groups, gid_t group) {
  for (const gid_t held : groups) {
    if (held == group) return true;
  }
  return false;
}

std::string GroupName(gid_t group) {
  std::vector<char> buffer(4096);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
  return found->gr_name;
}

std::optional<gid_t> GroupNamed(const std::string& name) {
  std::vector<char> buffer(4096);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return found->gr_gid;
}

std::string UserName(uid_t user) {
  std::vector<char> buffer(4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return "";
  return found->pw_name;
}

}  // namespace

NodeAccessFacts ReadNodeFacts(const std::string& nodeFile, const NodeAccessPlaces& places) {
  NodeAccessFacts facts;
  ReadRule(places, facts);

  const std::vector<gid_t> groups = ProcessGroups();
  facts.user = ::geteuid();
  facts.userName = UserName(facts.user);
  if (!facts.ruleGroup.empty()) {
    const std::optional<gid_t> ruleGroup = GroupNamed(facts.ruleGroup);
    facts.inRuleGroup = ruleGroup && Holds(groups, *ruleGroup);
  }

  struct stat node {};
  if (::stat(nodeFile.c_str(), &node) == 0) {
    facts.owner = node.st_uid;
    facts.group = node.st_gid;
    facts.groupName = GroupName(node.st_gid);
    facts.mode = node.st_mode & 07777;
    facts.inNodeGroup = Holds(groups, node.st_gid);
    facts.aclUsers = AclUsers(nodeFile);
  }
  return facts;
}

}  // namespace platform
