/*
 * Checks how many terminal columns UTF-8 text takes. DisplayWidth counts wide characters as two
 * columns, combining marks as none and a malformed byte as one. CutToWidth drops a wide character
 * rather than split it. WrapText breaks at blanks, or between wide characters, with every line
 * within the width.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/TextColumns.h"

using platform::CutToWidth;
using platform::DisplayWidth;
using platform::WrapText;

TEST(TextColumns, WideCharactersTakeTwoColumnsAndCombiningMarksNone) {
  EXPECT_EQ(DisplayWidth("block 3 of 256"), 14u);
  EXPECT_EQ(DisplayWidth("固件升级"), 8u);
  EXPECT_EQ(DisplayWidth("e\xCC\x81"), 1u) << "e with a combining acute accent";
  EXPECT_EQ(DisplayWidth("\xFF"), 1u) << "a malformed byte still takes a column";
  EXPECT_EQ(CutToWidth("固件升级", 5), "固件") << "never half a wide character";
  EXPECT_EQ(CutToWidth("abc", 10), "abc");
}

TEST(TextColumns, WrapsAtWordsAndBetweenWideCharacters) {
  const struct {
    const char* text;
    std::size_t width;
    std::vector<std::string> lines;
  } cases[] = {
      {"Once the transfer has started, do not unplug", 24, {"Once the transfer has", "started, do not unplug"}},
      {"Once   the\ntransfer", 80, {"Once the", "transfer"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"固件升级成功！请重新启动应用。", 10, {"固件升级成", "功！请重新", "启动应用。"}},
      {"您的设备 KORVEX 6.0 目前的版本", 12, {"您的设备", "KORVEX 6.0", "目前的版本"}},
      {"（关闭）等待", 6, {"（关", "闭）等", "待"}},
      {"", 10, {}},
  };
  // In the bracket case at width 6, the first line holds only 4 columns because ） may not start a
  // line, so 闭 moves down with it.
  for (const auto& c : cases) {
    EXPECT_EQ(WrapText(c.text, c.width), c.lines) << c.text << " at " << c.width;
    // Besides the exact lines, every wrapped line is checked to fit the width on its own.
    for (const std::string& line : WrapText(c.text, c.width)) EXPECT_LE(DisplayWidth(line), c.width) << line;
  }
}
