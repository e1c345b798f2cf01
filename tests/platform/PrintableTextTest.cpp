/*
 * Checks platform::PrintableText with one parameterized gtest body that compares each ShownCase's
 * output against the exact string expected. The cases show that control bytes, lone or malformed
 * multi-byte sequences, and the sequence named as a direction override come back with each byte
 * written as a backslash-x hex escape. Ordinary text, other scripts and a no-break space pass
 * through unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/PrintableText.h"

namespace {

struct ShownCase {
  const char* name;
  std::string text;
  std::string shown;
};

// Makes gtest name each parameterized case, such as TabNulAndDelete, in its output instead of
// dumping the struct's bytes.
void PrintTo(const ShownCase& c, std::ostream* out) { *out << c.name; }

class PrintableTextTest : public testing::TestWithParam<ShownCase> {};

TEST_P(PrintableTextTest, CommandsForTheTerminalAreEscapedAndTextIsKept) {
  EXPECT_EQ(platform::PrintableText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableTextTest,
    testing::Values(ShownCase{"PlainPath", "/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2",
                              "/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2"},
                    ShownCase{"TitleAndColour", "\x1b]0;owned\x07\x1b[31mred", "\\x1b]0;owned\\x07\\x1b[31mred"},
                    ShownCase{"LineBreakThatFakesAMessage", "a\r\nrirud-uvariza: fine",
                              "a\\x0d\\x0arirud-uvariza: fine"},
                    ShownCase{"TabNulAndDelete", std::string("a\tb\0c\x7f", 6), "a\\x09b\\x00c\\x7f"},
                    ShownCase{"EncodedC1Control",
                              "x\xc2\x9b"
                              "31m",
                              "x\\xc2\\x9b31m"},
                    ShownCase{"LoneC1Byte",
                              "x\x9b"
                              "31m",
                              "x\\x9b31m"},
                    ShownCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
                    ShownCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                    ShownCase{"CutSequence", "ok\xe4\xb8", "ok\\xe4\\xb8"},
                    ShownCase{"RightToLeftOverride", "exe.\xe2\x80\xaetxt", "exe.\\xe2\\x80\\xaetxt"},
                    ShownCase{"OtherScriptsAndNoBreakSpace", "\xe9\x94\xae\xe7\x9b\x98 \xc2\xa0\xf0\x9f\x98\x80",
                              "\xe9\x94\xae\xe7\x9b\x98 \xc2\xa0\xf0\x9f\x98\x80"}));

}  // namespace
