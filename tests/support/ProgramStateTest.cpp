#include <gtest/gtest.h>

#include <string>

#include "engine/ProgressTarget.h"
#include "engine/ResultShown.h"
#include "hid/ReportFrame.h"
#include "image/FirmwareImage.h"
#include "localization/LanguageSelection.h"
#include "localization/ScreenTexts.h"
#include "localization/TranslateText.h"
#include "localization/TranslationSettings.h"
#include "platform/io/DebugOutput.h"
#include "tests/support/ProgramState.h"
#include "ui/dialogs/CUpgradeDlg.h"
#include "ui/dialogs/CWaitingDlg.h"

namespace {

class NoProgress final : public ProgressTarget {
 public:
  void SetProgressRange(std::uint16_t, std::uint16_t) override {}
  void ProgressStep() override {}
};

// Every value as a finished run leaves it, then the reset: the next test starts as a new process.
TEST(ResetProgramState, PutsEveryProcessWideValueBack) {
  NoProgress target;
  resultShown = true;
  progressTarget = &target;
  transferRunning = 1;
  transferResult = 7;
  waitingDialogReady = 1;
  EnableReplyCheck();
  imageStamp = kLastImageStamp;
  platform::SetDebugOutputEnabled(true);
  TranslationSettings.EmbeddedTableSelected = true;
  TranslationSettings.SelectedTableId = 4008;
  TranslationSettings.Translation = kChineseLanguageNumber;
  UiFontFace = u"Some Face";
  BuildLanguageSlots();
  ASSERT_EQ(std::u16string(TranslateText(screen_text::kExit)), u"退出");

  ResetProgramState();

  EXPECT_FALSE(resultShown);
  EXPECT_EQ(progressTarget.load(), nullptr);
  EXPECT_EQ(transferRunning.load(), 0);
  EXPECT_EQ(transferResult.load(), 0);
  EXPECT_EQ(waitingDialogReady.load(), 0);
  EXPECT_FALSE(ReplyCheckEnabled());
  EXPECT_EQ(imageStamp.load(), kFirstImageStamp);
  EXPECT_FALSE(platform::DebugOutputEnabled());
  EXPECT_FALSE(TranslationSettings.EmbeddedTableSelected);
  EXPECT_EQ(TranslationSettings.SelectedTableId, 0);
  EXPECT_EQ(TranslationSettings.Translation, 0u);
  EXPECT_EQ(UiFontFace, kDefaultUiFontFace);
  EXPECT_FALSE(languageSlots.has_value());
  // The table loaded before is forgotten: the next lookup reads the table selected now.
  TranslationSettings.EmbeddedTableSelected = true;
  TranslationSettings.SelectedTableId = 4000;
  EXPECT_EQ(std::u16string(TranslateText(screen_text::kExit)), u"EXIT");
  ResetProgramState();
}

}  // namespace
