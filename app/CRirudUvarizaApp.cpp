#include "app/CRirudUvarizaApp.h"

#include <cstdio>

#include "app/CRirudUvarizaDlg.h"
#include "localization/LanguageSelection.h"
#include "localization/TranslateText.h"
#include "localization/TranslationSettings.h"
#include "platform/io/Warning.h"
#include "platform/process/SingleInstance.h"
#include "toolkit/windowing/Window.h"

namespace {

// The hidden window that marks a running instance inside this process. Across processes the
// single-instance lock plays its part.
class MarkerWindow final : public platform::Window {
 public:
  ~MarkerWindow() override { Destroy(); }
};

// Brings the screen the user is working with to the front: the topmost of our windows.
void BringOurWindowToFront(platform::WindowSystem& windows) {
  for (const platform::WindowHandle window : windows.TopLevelWindows()) {
    if (windows.IsSeen(window)) {
      windows.BringToFront(window);
      return;
    }
  }
}

}  // namespace

CRirudUvarizaApp::CRirudUvarizaApp(platform::WindowSystem& windowSystem, platform::HidSystem& hid,
                                   std::string lockFolder)
    : windows(windowSystem), hidSystem(hid), instanceFolder(std::move(lockFolder)) {}

bool CRirudUvarizaApp::AskOtherInstance() {
  auto claim = platform::SingleInstance::Claim([this] { BringOurWindowToFront(windows); }, instanceFolder);
  if (claim.outcome == platform::SingleInstance::Outcome::First ||
      claim.outcome == platform::SingleInstance::Outcome::Unguarded) {
    instance = std::move(claim.instance);
    return false;
  }
  if (claim.outcome == platform::SingleInstance::Outcome::OtherAnswered) {
    platform::Warn("another rirud-uvariza is already running; it was brought to the front");
  } else {
    platform::Warn("another rirud-uvariza is already running but does not answer");
  }
  return true;
}

RunFacts CRirudUvarizaApp::Facts() const {
  RunFacts all = facts;
  all.anotherUpdaterRuns = turnedAway;
  all.screens = runRecord.Screens();
  return all;
}

bool CRirudUvarizaApp::InitInstance() {
  turnedAway = false;
  runRecord.Clear();
  facts = RunFacts{};
  BuildLanguageSlots();
  SelectLanguage();

  if (AskOtherInstance()) {
    turnedAway = true;
    return false;
  }

  MarkerWindow marker;
  marker.CreateTopLevel(windows, kMarkerWindowClass, kMarkerWindowTitle, platform::WS_POPUP,
                        platform::Rect{0, 0, 0, 0});

  // The first lookup also loads the selected table, before any worker thread exists. No window
  // of ours carries this title (the instance lock answers for us), so nothing is found here.
  const char16_t* title = TranslateText(kMainWindowTitle);
  if (const platform::WindowHandle other = windows.FindWindow(std::nullopt, std::u16string_view(title))) {
    if (windows.SendMessage(other, WM_INSTANCE_PING) == INSTANCE_PING_REPLY) {
      windows.BringToFront(other);
      turnedAway = true;
      return false;
    }
  }

  {
    CRirudUvarizaDlg mainObject(windows, hidSystem, sleepInhibitor, &runRecord);
    // A waiting dialog may still be asking the device and showing screens: what the run showed,
    // and the settings its fonts are read from, are known only when it is done.
    mainObject.WaitForWaitingDialogs();
    const DetectionReport detection = mainObject.Detection();
    facts.deviceBusy = detection.deviceBusy;
    facts.deviceUnreadable = detection.accessProblem.has_value();
    facts.upgrade = mainObject.Upgrade();
    if (mainObject.ScreensShown() == 0 && !facts.deviceBusy) {
      // A device was found but refused the unlock or never answered the version query, so the
      // workflow ends without a screen. Say so rather than vanish without a word.
      platform::Warn(
          "a supported device was found but did not answer; nothing was written to it. "
          "Unplug it, plug it in again and start the updater once more.");
    }
    LoadTranslationSettings();
    ApplyTranslationFonts();
    if (mainObject.DoModal() == platform::IDOK) SaveTranslationSetting();
  }
  return false;
}
