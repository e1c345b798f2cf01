// Ctrl+C during the transfer, for real: the notice that it is held back reaches the person on the
// terminal through the program's messages, whole on an 80-column terminal under the live progress
// line, in the language the program speaks.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/frontend/TerminalWriter.h"
#include "platform/io/Warning.h"
#include "platform/process/TransferWindow.h"
#include "platform/text/ProgramTexts.h"
#include "platform/text/TextColumns.h"
#include "tests/support/FakeScreen.h"

namespace {

using platform::TransferWindow;

struct NoticeCase {
  const char* language;
  const char* notice;  // as the catalogue has it
};

class HeldNoticeTest : public testing::TestWithParam<NoticeCase> {
 protected:
  void SetUp() override { platform::SelectProgramTexts(GetParam().language, RIRUD_TEST_LOCALE_DIR); }
  void TearDown() override {
    platform::SetWarningSink({});
    TransferWindow::Listen({});
    platform::SelectProgramTexts("", RIRUD_TEST_LOCALE_DIR);
  }
};

TEST_P(HeldNoticeTest, ReachesTheTerminalWholeAndTranslatedThroughTheWriter) {
  std::ostringstream out;
  TerminalTraits traits{80, true};
  TerminalWriter writer(
      out, out, true, [&] { return traits; }, [] { return 0u; });

  std::mutex mutex;
  std::condition_variable changed;
  bool stopAsked = false;
  TransferWindow::Listen([&](int, bool) {
    std::lock_guard<std::mutex> lock(mutex);
    stopAsked = true;
    changed.notify_all();
  });
  platform::SetWarningSink([&](std::string_view line) { writer.Message(line); });

  writer.Live("block 52 of 256, 20%, 2 min 3 s left", true);
  ASSERT_EQ(TransferWindow::Begin(), "");
  ASSERT_EQ(raise(SIGINT), 0);
  writer.Live("block 53 of 256, 20%, 2 min 2 s left", false);
  TransferWindow::End();
  {
    // The notice is written before the run is asked to stop, by the same reader.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return stopAsked; }));
  }
  writer.Live("block 54 of 256, 21%, 2 min 1 s left", false);

  testsupport::FakeScreen screen(80);
  screen.Feed(out.str());
  std::string shown;
  int liveRows = 0;
  for (const std::string& row : screen.Rows()) {
    EXPECT_LT(platform::DisplayWidth(row), 80u) << row;
    if (row.starts_with("block")) {
      ++liveRows;
    } else {
      shown += row;
    }
  }
  std::string expected = std::string("rirud-uvariza: ") + GetParam().notice;
  expected.replace(expected.find("%s"), 2, "SIGINT");
  std::erase(expected, ' ');
  std::erase(shown, ' ');
  EXPECT_EQ(shown, expected) << out.str();
  EXPECT_EQ(liveRows, 1);
}

INSTANTIATE_TEST_SUITE_P(
    BothLanguages, HeldNoticeTest,
    testing::Values(NoticeCase{"",
                               "%s held back: the firmware transfer cannot be interrupted; the program ends once "
                               "the upgrade's result is known"},
                    NoticeCase{"zh_CN", "%s 已暂缓：固件传送不能中断；升级结果确定后程序才会结束"}),
    [](const testing::TestParamInfo<NoticeCase>& row) {
      return std::string(*row.param.language == '\0' ? "English" : "Chinese");
    });

}  // namespace
