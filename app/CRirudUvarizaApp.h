#pragma once

#include <memory>
#include <string>

#include "app/outcome/RunOutcome.h"
#include "app/outcome/RunRecord.h"
#include "platform/HidSystem.h"
#include "platform/process/SingleInstance.h"
#include "platform/process/SleepInhibitor.h"
#include "toolkit/windowing/WindowSystem.h"

// The application: everything the program does happens in InitInstance, on the calling thread.
// It chooses the language, makes sure no other updater runs, leaves a hidden marker window,
// constructs the main object (whose constructor runs the whole workflow), then reads the
// localization settings and ends. It always returns false: the program has no message loop of
// its own, every loop is a dialog's.
class CRirudUvarizaDlg;

class CRirudUvarizaApp {
 public:
  // `instanceFolder`: where the single-instance lock lives; empty for the user's runtime folder.
  CRirudUvarizaApp(platform::WindowSystem& windows, platform::HidSystem& hidSystem, std::string instanceFolder = {});

  // What keeps the machine awake during an upgrade (null, the default: nothing). Set before
  // InitInstance.
  void SetSleepInhibitor(platform::SleepInhibitor* inhibitor) { sleepInhibitor = inhibitor; }

  bool InitInstance();

  // Whether the last InitInstance ended because another instance is running.
  bool TurnedAwayByOtherInstance() const { return turnedAway; }
  // How the last InitInstance ended, for the exit status, the result line and the history: its
  // screens, what became of its upgrade, whether another instance turned it away, whether the
  // device was held by another updater or could not be opened.
  RunOutcome Outcome() const { return RunOutcomeOf(Facts()); }
  // What that outcome is made of, for a caller that knows more of the run (what ended its wait).
  RunFacts Facts() const;

 private:
  bool AskOtherInstance();  // true when another instance runs; it was asked to come forward

  platform::WindowSystem& windows;
  platform::HidSystem& hidSystem;
  std::string instanceFolder;
  platform::SleepInhibitor* sleepInhibitor = nullptr;
  std::unique_ptr<platform::SingleInstance> instance;  // held for the run: turns later starts away
  bool turnedAway = false;
  RunRecord runRecord;  // the screens of the last InitInstance
  RunFacts facts;       // what the last InitInstance found and did beside its screens
};

// The window classes and titles of the single-instance handshake.
inline constexpr char16_t kMarkerWindowClass[] = u"Tessaly_Rirud_Uvariza_UI";
inline constexpr char16_t kMarkerWindowTitle[] = u"Tessaly Rirud Uvariza UI";
inline constexpr char16_t kMainWindowTitle[] = u"Tessaly Rirud Uvariza";
