#include <gtest/gtest.h>

#include "platform/InterfacePathIdentity.h"

namespace {

constexpr const char* kWindowsStylePath =
    "\\\\?\\hid#vid_2d9b&pid_0074&mi_02#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

struct ContainsCase {
  const char* text;
  const char* pattern;
  bool expected;
};

class InterfacePathContainsTest : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(InterfacePathContainsTest, FoldsOnlyAsciiLetters) {
  const ContainsCase c = GetParam();
  EXPECT_EQ(platform::InterfacePathContains(c.text, c.pattern), c.expected) << c.text << " / " << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(Cases, InterfacePathContainsTest,
                         ::testing::Values(ContainsCase{kWindowsStylePath, "vid_2D9B&pid_0074&mi_02", true},
                                           ContainsCase{"VID_2D9B&PID_0074&MI_02", "vid_2d9b&pid_0074&mi_02", true},
                                           ContainsCase{"abc", "", true}, ContainsCase{"", "", true},
                                           ContainsCase{"", "a", false},
                                           ContainsCase{"aab", "ab", true},  // restart one past the last start
                                           ContainsCase{"xxvid_2d9", "vid_2d9b", false},  // text ends mid-match
                                           ContainsCase{"a[b", "A{B", false},             // '[' and '{' are not folded
                                           ContainsCase{"\xC4x", "\xE4X", false},         // nor are non-ASCII letters
                                           ContainsCase{"mi_00", "MI_02", false}));

// Two paths name one interface exactly when their normal forms are equal: the comparison and the
// normal form that sets and maps are keyed by never disagree.
TEST(InterfacePathIdentity, SameInterfaceIsEqualityOfTheNormalForms) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } kCases[] = {
      {"/dev/hidraw3?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2", "/dev/hidraw3?VID_2D9B&PID_0074&MI_02&USB_1-2:1.2", true},
      {"/dev/hidraw3?vid_2d9b&pid_0074&mi_02", "/dev/hidraw3?vid_2d9b&pid_0074&mi_02", true},
      {"", "", true},
      {"/dev/hidraw3?vid_2d9b", "/dev/hidraw3?vid_2d9b&pid_0074", false},  // one a prefix of the other
      {"/dev/hidraw3?vid_2d9b&pid_0074", "/dev/hidraw3?vid_2d9b", false},
      {"/dev/hidraw3", "/dev/hidraw4", false},
      {"a[b", "A{B", false},      // '[' and '{' are not folded
      {"\xC4x", "\xE4x", false},  // nor are non-ASCII letters
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(platform::SameInterface(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(platform::NormalisedInterfacePath(c.a) == platform::NormalisedInterfacePath(c.b), c.same)
        << c.a << " / " << c.b;
  }
}

TEST(InterfacePathIdentity, NormalFormFoldsOnlyAsciiCapitals) {
  EXPECT_EQ(platform::NormalisedInterfacePath("/dev/HIDRAW3?VID_2D9B&PID_007A&MI_02&USB_1-2.3:1.2 \xC4[@Z"),
            "/dev/hidraw3?vid_2d9b&pid_007a&mi_02&usb_1-2.3:1.2 \xC4[@z");
}

}  // namespace
