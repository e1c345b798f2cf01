#include "tests/support/ProgramState.h"

#include "engine/ProgressTarget.h"
#include "engine/ResultShown.h"
#include "hid/ReportFrame.h"
#include "image/FirmwareImage.h"
#include "localization/LanguageSelection.h"
#include "localization/TranslateText.h"
#include "localization/TranslationSettings.h"
#include "platform/NodeAccess.h"
#include "platform/io/DebugOutput.h"
#include "platform/process/TransferWindow.h"
#include "ui/dialogs/CUpgradeDlg.h"
#include "ui/dialogs/CWaitingDlg.h"

void ResetProgramState() {
  resultShown = false;
  progressTarget = nullptr;
  transferRunning = 0;
  transferResult = 0;
  waitingDialogReady = 0;
  ResetReplyCheckForTesting();
  imageStamp = kFirstImageStamp;
  platform::SetDebugOutputEnabled(false);
  platform::SetNodeAccessReader({});
  platform::TransferWindow::ResetForTesting();
  TranslationSettings = TranslationSettingsData();
  UiFontFace = kDefaultUiFontFace;
  languageSlots.reset();
  ResetTranslationTableForTesting();
}
