#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/NodeAccessReader.h"
#include "tests/linux/HidrawTestBed.h"
#include "tests/support/FolderTest.h"

namespace platform {
namespace {

// An ACL in the kernel's attribute format: the owner's entry, named users, the owning group's,
// the mask and others', little-endian, in the order the kernel wants them.
std::vector<unsigned char> Acl(const std::vector<unsigned>& users, std::uint16_t userPermissions, std::uint16_t mask) {
  std::vector<unsigned char> bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
  };
  const auto entry = [&put](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  put(2, 4);
  entry(0x01, 6, kNoId);
  for (const unsigned user : users) entry(0x02, userPermissions, user);
  entry(0x04, 0, kNoId);
  entry(0x10, mask, kNoId);
  entry(0x20, 0, kNoId);
  return bytes;
}

class NodeFacts : public testsupport::FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    EmulatedHidraw hidraw;
    hidraw.number = 2;
    hidraw.reportDescriptor = ProtocolInterfaceDescriptor();
    node_ = bed_.FileOf(bed_.Add(hidraw));
  }

  // A rule file under the test's root, in `folder` ("/etc/udev/rules.d").
  void PutRule(const std::string& folder, const std::string& text) {
    std::filesystem::create_directories(folder_ + folder);
    std::ofstream(folder_ + folder + "/70-rirud-uvariza.rules") << text;
  }

  NodeAccessFacts Read() const { return ReadNodeFacts(node_, {folder_}); }

  // Sets the node's ACL; false where the file system has no ACLs.
  bool SetAcl(const std::vector<unsigned>& users, std::uint16_t userPermissions, std::uint16_t mask) const {
    const std::vector<unsigned char> acl = Acl(users, userPermissions, mask);
    return ::setxattr(node_.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  }

  HidrawTestBed bed_;
  std::string node_;
};

TEST_F(NodeFacts, TheRuleIsTheFirstOfUdevsFoldersWithWhatItGrants) {
  EXPECT_EQ(Read().ruleFile, "") << "no rule anywhere";

  PutRule("/usr/lib/udev/rules.d", "# GROUP=\"commented\"\nENV{ID_VENDOR_ID}==\"2d9b\", TAG+=\"uaccess\"\n");
  NodeAccessFacts facts = Read();
  EXPECT_EQ(facts.ruleFile, "/usr/lib/udev/rules.d/70-rirud-uvariza.rules");
  EXPECT_TRUE(facts.ruleGrantsSeat);
  EXPECT_EQ(facts.ruleGroup, "") << "a commented line grants nothing";

  PutRule("/lib/udev/rules.d", "TAG+=\"uaccess\"\n");
  PutRule("/etc/udev/rules.d", "ENV{ID_VENDOR_ID}==\"2d9b\", GROUP=\"plugdev\", MODE=\"0660\"\n");
  facts = Read();
  EXPECT_EQ(facts.ruleFile, "/etc/udev/rules.d/70-rirud-uvariza.rules") << "the administrator's copy wins";
  EXPECT_EQ(facts.ruleGroup, "plugdev");
  EXPECT_FALSE(facts.ruleGrantsSeat);
}

TEST_F(NodeFacts, OwnerModeAndAclOfTheNodeAsEachCaseLeavesThem) {
  // As the kernel makes it: no rule has touched it.
  ASSERT_EQ(::chmod(node_.c_str(), 0600), 0);
  NodeAccessFacts facts = Read();
  EXPECT_EQ(facts.mode, 0600u);
  EXPECT_TRUE(facts.aclUsers.empty());
  EXPECT_EQ(facts.user, ::geteuid());

  // The seat's ACL for one user (uaccess applied) and for one whose entry the mask cuts down.
  if (!SetAcl({4242}, 6, 6)) GTEST_SKIP() << "no ACLs on this file system: " << std::strerror(errno);
  EXPECT_EQ(Read().aclUsers, std::vector<unsigned>{4242});
  ASSERT_TRUE(SetAcl({4242, 4343}, 6, 4));
  EXPECT_TRUE(Read().aclUsers.empty()) << "a mask without write grants nobody";
  ASSERT_TRUE(SetAcl({4343}, 4, 6));
  EXPECT_TRUE(Read().aclUsers.empty()) << "read alone is not enough";

  // The plugdev variant applied: the group's, mode 0660.
  ASSERT_EQ(::removexattr(node_.c_str(), "system.posix_acl_access"), 0);
  ASSERT_EQ(::chmod(node_.c_str(), 0660), 0);
  const gid_t group = ::getegid();
  ASSERT_EQ(::chown(node_.c_str(), static_cast<uid_t>(-1), group), 0);
  facts = Read();
  EXPECT_EQ(facts.mode, 0660u);
  EXPECT_EQ(facts.group, group);
  EXPECT_TRUE(facts.inNodeGroup);
  EXPECT_FALSE(facts.groupName.empty());
}

}  // namespace
}  // namespace platform
