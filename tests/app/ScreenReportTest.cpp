// The JSON lines of --headless: one line per change, progress thinned to whole percents, texts
// escaped, and the result line last.

#include <gtest/gtest.h>

#include <sstream>

#include "app/frontend/ScreenReport.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ScreenDescription Transfer(int position, int high = 575) {
  ScreenDescription screen;
  screen.message = u"Transfer in progress ...";
  screen.progress = ScreenDescription::Progress{position, 0, high};
  return screen;
}

TEST(ScreenReport, TextsAreEscaped) {
  ScreenDescription screen;
  screen.heading = u"\n\nFIRMWARE UPGRADE 6.0.0";
  screen.status = u"say \"hi\"\\\r\n\t\x01";
  screen.body = u"升级";
  screen.buttons = {u"UPGRADE NOW"};
  screen.name = "offer";
  EXPECT_EQ(
      ScreenReport::FormatLine("upgrade", screen),
      R"({"dialog":"upgrade","screen":"offer","heading":"\n\nFIRMWARE UPGRADE 6.0.0","status":"say \"hi\"\\\r\n\t\u0001",)"
      R"("message":null,"body":"升级","buttons":["UPGRADE NOW"],"closable":false,"progress":null})");
}

TEST(ScreenReport, ProgressOncePerWholePercentWithFirstAndLastPosition) {
  std::ostringstream out;
  ScreenReport report(out);
  const int key = 0;
  for (int position = 0; position <= 575; ++position) report.Painted(&key, "upgrade", Transfer(position));
  report.Painted(&key, "upgrade", Transfer(575));  // a repaint of the same screen
  const std::vector<std::string> lines = Lines(out.str());

  // Position 0 and every position where the whole percent changes, then 575 itself.
  std::vector<int> expected;
  int lastPercent = -1;
  for (int position = 0; position <= 575; ++position) {
    const int percent = position * 100 / 575;
    if (percent != lastPercent || position == 575) expected.push_back(position);
    lastPercent = percent;
  }
  ASSERT_EQ(lines.size(), expected.size()) << out.str();
  EXPECT_EQ(lines.front(), ScreenReport::FormatLine("upgrade", Transfer(0)));
  EXPECT_EQ(lines.back(), ScreenReport::FormatLine("upgrade", Transfer(575)));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i], ScreenReport::FormatLine("upgrade", Transfer(expected[i]))) << i;
  }
}

TEST(ScreenReport, TextChangeIsAlwaysReportedAndDialogsAreKeptApart) {
  std::ostringstream out;
  ScreenReport report(out);
  const int upgrade = 0, waiting = 0;
  report.Painted(&upgrade, "upgrade", Transfer(3));
  report.Painted(&waiting, "waiting", Transfer(3));  // the same screen in another dialog
  ScreenDescription changed = Transfer(3);
  changed.body = u"Do Not Disconnect your Device !";
  report.Painted(&upgrade, "upgrade", changed);  // same percent, new text
  EXPECT_EQ(Lines(out.str()).size(), 3u) << out.str();
}

RunOutcome Outcome(RunResult result) {
  RunOutcome outcome;
  outcome.result = result;
  return outcome;
}

TEST(ScreenReport, ResultLineIsTheLastLine) {
  std::ostringstream out;
  ScreenReport report(out);
  const int key = 0;
  report.Painted(&key, "upgrade", Transfer(0));
  report.Finish(Outcome(RunResult::kFailed));
  report.Painted(&key, "upgrade", Transfer(575));  // a late paint of another thread
  report.Finish(Outcome(RunResult::kUpgraded));
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_EQ(lines.size(), 2u) << out.str();
  EXPECT_EQ(lines.back(), R"({"result":"failed","exit":1,"device":null,"new_version":null,"firmware":"6.0.0"})");
}

}  // namespace
