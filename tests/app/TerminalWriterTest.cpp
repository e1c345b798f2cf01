#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/frontend/TerminalWriter.h"
#include "platform/text/TextColumns.h"
#include "tests/support/FakeScreen.h"

namespace {

// A terminal of a given width that takes escapes or not. Standard output and standard error both
// reach the screen, in the order they were written.
struct FakeTerminal {
  explicit FakeTerminal(std::size_t columns, bool escapes = true) : traits{columns, escapes}, screen(columns) {}

  TerminalWriter& Writer() { return writer; }
  std::vector<std::string> Rows() {
    Sync();
    EXPECT_FALSE(screen.UnknownEscape());
    return screen.Rows();
  }
  std::string Written() {
    Sync();
    return written;
  }
  // The terminal itself echoes what is typed on it.
  void Echo(const std::string& typed) {
    Sync();
    screen.Feed(typed);
    written += typed;
  }

  TerminalTraits traits;
  unsigned resizes = 0;
  std::ostringstream out;
  std::ostringstream& errors = out;  // one terminal: stream order is screen order
  TerminalWriter writer{out, errors, true, [this] { return traits; }, [this] { return resizes; }};
  testsupport::FakeScreen screen;
  std::string written;

 private:
  void Sync() {
    const std::string now = out.str();
    screen.Feed(now.substr(fed_));
    written += now.substr(fed_);
    fed_ = now.size();
  }
  std::size_t fed_ = 0;
};

std::string WithoutBlanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

}  // namespace

TEST(TerminalWriter, AMessageDuringTheLiveLineTakesARowOfItsOwnAndTheLiveLineComesBackBelow) {
  FakeTerminal terminal(80);
  terminal.Writer().Lines("Transfer in progress ...\n");
  terminal.Writer().Live("block 0 of 256, 0%", true);
  terminal.Writer().Live("block 3 of 256, 1%", false);
  terminal.Writer().Message("rirud-uvariza: sleep could not be inhibited\n");
  terminal.Writer().Live("block 4 of 256, 1%", false);
  EXPECT_EQ(terminal.Rows(),
            (std::vector<std::string>{"Transfer in progress ...", "rirud-uvariza: sleep could not be inhibited",
                                      "block 4 of 256, 1%"}));
}

TEST(TerminalWriter, WhatIsTypedStaysOnItsOwnRowAndTheLiveLineIsDrawnAgainBelowIt) {
  FakeTerminal terminal(80);
  terminal.Writer().Live("waiting: 7 s", true);
  terminal.Echo("clo");
  terminal.Writer().Live("waiting: 8 s", false);  // rewritten above, the typing left alone
  terminal.Echo("se\n");
  terminal.Writer().InputEnded();
  EXPECT_EQ(terminal.Rows(), (std::vector<std::string>{"waiting: 8 s", "close", "waiting: 8 s"}));
}

TEST(TerminalWriter, AMessageAfterAPromptAsksAgainOnANewLine) {
  FakeTerminal terminal(80);
  terminal.Writer().Prompt("Type 1 or a caption: ");
  terminal.Writer().Message("rirud-uvariza: screenshot not saved\n");
  EXPECT_EQ(terminal.Rows(), (std::vector<std::string>{"Type 1 or a caption: ", "rirud-uvariza: screenshot not saved",
                                                       "Type 1 or a caption: "}));
}

// Where standard error shows on the same terminal, a message goes through standard output's
// stream, which may be written on a thread of its own, so that it keeps its place among the
// screens. Where it goes elsewhere (a file), the terminal's row is left as it was, and the next
// screen still starts below the open prompt.
TEST(TerminalWriter, AMessageGoesWithTheScreensOnlyWhereStandardErrorIsTheSameTerminal) {
  struct Case {
    bool shared;
    std::string out;
    std::string errors;
  };
  const std::string prompt = "Type 1 or a caption: ";
  const std::string message = "rirud-uvariza: screenshot not saved\n";
  const std::string screen = "The device was removed.\n";
  const TerminalTraits traits{80, true};
  for (const Case& c : {Case{true, prompt + "\n" + message + prompt + "\n" + screen, ""},
                        Case{false, prompt + "\n" + screen, message}}) {
    std::ostringstream out;
    std::ostringstream errors;
    TerminalWriter writer(
        out, errors, c.shared, [&traits] { return traits; }, [] { return 0u; });
    writer.Prompt(prompt);
    writer.Message(message);
    writer.Lines(screen);
    EXPECT_EQ(out.str(), c.out) << "shared: " << c.shared;
    EXPECT_EQ(errors.str(), c.errors) << "shared: " << c.shared;
  }
}

// The live line never reaches the last column, so it never wraps and piles up; a message is
// broken between words (or between CJK characters) like every other text, and starts a row.
TEST(TerminalWriter, LinesAreCutOrWrappedToTheWidth) {
  const struct {
    std::size_t columns;
    std::vector<std::string> live;  // the live line as it is rewritten
    std::string message;
    bool words;  // the message breaks only between words
  } cases[] = {
      {80,
       {"block 119 of 256, 46%, 1 min 6 s left", "block 120 of 256, 46%, 1 min 5 s left"},
       "rirud-uvariza: sleep could not be inhibited during the upgrade (cannot connect to the system bus: No such "
       "file or directory); keep the machine awake until it has finished",
       true},
      {40,
       {"block 119 of 256, 46%, 1 min 6 s left", "block 120 of 256, 46%, 1 min 5 s left"},
       "rirud-uvariza: sleep could not be inhibited during the upgrade",
       true},
      {24,
       {"block 119 of 256, 46%, 1 min 6 s left", "block 120 of 256, 46%, 1 min 5 s left"},
       "rirud-uvariza: sleep could not be inhibited during the upgrade",
       true},
      {24,
       {"第 119/256 块，46%，剩余 1 分 6 秒", "第 120/256 块，46%，剩余 1 分 5 秒"},
       "rirud-uvariza: 升级期间无法阻止休眠；请在升级完成前保持计算机唤醒",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.live.back() + " at " + std::to_string(c.columns));
    FakeTerminal terminal(c.columns);
    terminal.Writer().Live(c.live.front(), true);
    terminal.Writer().Message(c.message + "\n");
    for (const std::string& live : c.live) terminal.Writer().Live(live, false);
    const std::vector<std::string> rows = terminal.Rows();
    const std::string liveStart = c.live.back().substr(0, 4);
    int liveRows = 0;
    std::string shownMessage;
    for (const std::string& row : rows) {
      EXPECT_LT(platform::DisplayWidth(row), c.columns) << row;
      if (row.starts_with(liveStart)) {
        ++liveRows;
        continue;
      }
      const std::size_t at = c.message.find(row);
      ASSERT_NE(at, std::string::npos) << "not a part of the message: " << row;
      if (c.words) {
        EXPECT_TRUE(at == 0 || c.message[at - 1] == ' ') << "a word broken at the start of: " << row;
        const std::size_t end = at + row.size();
        EXPECT_TRUE(end == c.message.size() || c.message[end] == ' ') << "a word broken at the end of: " << row;
      }
      shownMessage += row;
    }
    EXPECT_EQ(liveRows, 1) << "the live line piled up";
    EXPECT_TRUE(rows[0].starts_with("rirud-uvariza:")) << rows[0];
    EXPECT_EQ(WithoutBlanks(shownMessage), WithoutBlanks(c.message)) << "the message was not shown whole";
  }
}

// Where the text does not fit the width the live line shows its brief form, and only where a
// brief one does not fit either is it cut, between words where it can: never inside a number.
TEST(TerminalWriter, AShortFormStandsInWhereTheLiveLineDoesNotFit) {
  const struct {
    std::size_t columns;
    std::string live, brief, shown;
  } cases[] = {
      {80, "block 256 of 256, 100%; waiting: 21 s", "waiting: 21 s", "block 256 of 256, 100%; waiting: 21 s"},
      {24, "block 256 of 256, 100%; waiting: 21 s", "waiting: 21 s", "waiting: 21 s"},
      {10, "block 256 of 256, 100%; waiting: 21 s", "waiting: 21 s", "waiting:"},
      {20, "block 256 of 575, 44%, 1 min 5 s left", "block 256 of 575, 44%", "block 256 of 575,"},
      {24, "第 256/575 块，44%，剩余 1 分 5 秒", "第 256/575 块，44%", "第 256/575 块，44%"},
      {16, "第 256/575 块，44%，剩余 1 分 5 秒", "第 256/575 块，44%", "第 256/575 块，"},
      {4, "waiting: 21 s", "", "wai"},
  };
  for (const auto& c : cases) {
    FakeTerminal terminal(c.columns);
    terminal.Writer().Live(c.live, true, c.brief);
    terminal.Writer().Live(c.live, false, c.brief);
    EXPECT_EQ(terminal.Rows(), std::vector<std::string>{c.shown}) << c.columns;
  }
}

TEST(TerminalWriter, ADumbTerminalGetsPlainLinesAtMilestonesOnly) {
  FakeTerminal terminal(80, false);
  for (int block = 0; block <= 20; ++block) {
    terminal.Writer().Live("block " + std::to_string(block) + " of 20", block % 10 == 0);
    if (block == 5) terminal.Writer().Message("rirud-uvariza: a message\n");
  }
  EXPECT_EQ(terminal.Written().find('\x1b'), std::string::npos);
  EXPECT_EQ(terminal.Written().find('\r'), std::string::npos);
  EXPECT_EQ(terminal.Rows(), (std::vector<std::string>{"block 0 of 20", "rirud-uvariza: a message", "block 10 of 20",
                                                       "block 20 of 20"}));
}

TEST(TerminalWriter, AfterAResizeTheLiveLineIsCutToTheNewWidth) {
  FakeTerminal terminal(80);
  terminal.Writer().Live("block 120 of 256, 46%, 1 min 5 s left", true);
  terminal.traits.columns = 16;
  ++terminal.resizes;
  terminal.Writer().Live("block 121 of 256, 47%, 1 min 4 s left", false);
  const std::vector<std::string> rows = terminal.Rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), "block 121 of");
  EXPECT_EQ(terminal.Writer().Columns(), 16u);
}
