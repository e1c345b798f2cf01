// The upgrade dialog after the transfer: waiting for the restarting device, reconnecting to it
// and deciding from its new version whether the upgrade succeeded.

#include "engine/UpgradeEngine.h"
#include "hid/DeviceGroups.h"
#include "localization/ScreenTexts.h"
#include "localization/TranslateText.h"
#include "platform/InterfacePathIdentity.h"
#include "toolkit/windowing/WaitCursor.h"
#include "ui/dialogs/CUpgradeDlg.h"

void CUpgradeDlg::OnPollTimer() {
  if (engine == nullptr || !engine->RestartedDevicePresent()) {
    if (NeedsManualReplug()) SetMessage(screen_text::kConnect);
    return;
  }
  KillTimer(pollTimer);

  engine->ReconnectGroupB(false, false, 0);
  engine->ReconnectGroupA(false, false, 0);
  switch (QueryNewVersion(/*packageVersionCounts=*/true)) {
    case RestartQuery::Outcome::NotCompleted:
      SetMessage(NeedsManualReplug() ? screen_text::kConnect : screen_text::kInitialize);
      StartPollTimer();
      return;
    case RestartQuery::Outcome::Raised:
      // The poll's first raised version ends the run, whatever notices came before.
      engine->Verification().RaisedVersionRead();
      ShowResult(true);
      return;
    case RestartQuery::Outcome::AnotherDevice: StartPollTimer(); return;
    case RestartQuery::Outcome::Failed:
    case RestartQuery::Outcome::NotRaised: ShowResult(false); return;
  }
}

RestartQuery::Outcome CUpgradeDlg::QueryNewVersion(bool packageVersionCounts) {
  // Each query decides afresh: the engine keeps this answer's version, not an earlier one's.
  return engine->QueryRestartedDevice(currentLink, packageVersionCounts).outcome;
}

platform::LResult CUpgradeDlg::OnDeviceChange(platform::WParam event, platform::DeviceInterfaceNotice* notice) {
  const platform::LResult result =
      DefaultProcessing(platform::WM_DEVICECHANGE, event, reinterpret_cast<platform::LParam>(notice));
  if (linkB == nullptr || linkA == nullptr || engine == nullptr || notice == nullptr ||
      notice->deviceType != platform::DBT_DEVTYP_DEVICEINTERFACE) {
    return result;
  }
  // A notice may spell its path in upper case: the dialog and the engine see it normalised.
  notice->path = platform::NormalisedInterfacePath(notice->path);

  // While the worker sends, the link is its own: what the notice says is taken into account
  // once the transfer has ended.
  if (transferPhase) {
    if (event == platform::DBT_DEVICEREMOVECOMPLETE || event == platform::DBT_DEVICEARRIVAL) {
      engine->Verification().Hold({.removal = event == platform::DBT_DEVICEREMOVECOMPLETE, .path = notice->path});
    }
    return result;
  }
  if (event == platform::DBT_DEVICEREMOVECOMPLETE) {
    OnDeviceRemoved(notice->path);
  } else if (event == platform::DBT_DEVICEARRIVAL) {
    OnDeviceArrived(notice->path);
  }
  return result;
}

int CUpgradeDlg::StagesA() const { return engine != nullptr ? engine->Verification().StagesOf(DeviceGroup::A) : 0; }
int CUpgradeDlg::StagesB() const { return engine != nullptr ? engine->Verification().StagesOf(DeviceGroup::B) : 0; }

bool CUpgradeDlg::UpgradeUnderWay() const { return (StagesA() != 0 || StagesB() != 0) && !resultShownHere; }

// Each branch acts only for the group being upgraded: the other group's devices come and go
// without moving the run on.
void CUpgradeDlg::OnDeviceRemoved(const std::string& path) {
  if (!engine->NoticeRemoval(path)) return;  // another device of the same kind
  RestartVerification& verification = engine->Verification();
  if (engine->LinkOpen(linkB) && MatchesRestartNotice(DeviceGroup::B, path)) {
    engine->LinkGone(linkB);
    if (!verification.Upgrading(DeviceGroup::A) && UpgradeUnderWay()) {
      verification.RemovalNoticed();
      engine->ForgetLink(linkB);
      SetMessage(screen_text::kMouseRestart);
      deviceNotify.Unregister();
      StartPollTimer();
    }
  }
  if (engine->LinkOpen(linkA) && MatchesRestartNotice(DeviceGroup::A, path)) {
    engine->LinkGone(linkA);
    if (!verification.Upgrading(DeviceGroup::B) && UpgradeUnderWay()) {
      verification.RemovalNoticed();
      SetMessage(screen_text::kKeyboardRestart);
    }
  }
}

void CUpgradeDlg::OnDeviceArrived(const std::string& path) {
  if (!engine->NoticeArrival(path)) return;
  RestartVerification& verification = engine->Verification();
  if (UpgradeUnderWay() && !engine->LinkOpen(linkB) && !verification.Upgrading(DeviceGroup::A) &&
      MatchesRestartNotice(DeviceGroup::B, path)) {
    {
      // The settle wait holds this thread for seconds: the pointer says the window is busy.
      const platform::WaitCursor busy(*this);
      engine->ReconnectGroupB(false, false, kGroupBSettleMs);
    }
    const RestartQuery::Outcome outcome = QueryNewVersion(/*packageVersionCounts=*/true);
    if (outcome == RestartQuery::Outcome::Raised) {
      // Without a noticed removal the device may not have restarted yet: the poll decides then.
      if (verification.RaisedVersionRead()) ShowResult(true);
    } else if (outcome != RestartQuery::Outcome::AnotherDevice) {
      ShowResult(false);
    }
  }
  if (UpgradeUnderWay() && !engine->LinkOpen(linkA) && !verification.Upgrading(DeviceGroup::B) &&
      MatchesRestartNotice(DeviceGroup::A, path)) {
    {
      const platform::WaitCursor busy(*this);
      engine->ReconnectGroupA(false, false, kGroupASettleMs);
    }
    const RestartQuery::Outcome outcome = QueryNewVersion(/*packageVersionCounts=*/false);
    if (outcome == RestartQuery::Outcome::Raised) {
      if (verification.RaisedVersionRead()) ShowResult(true);
    } else if (outcome != RestartQuery::Outcome::AnotherDevice) {
      ShowResult(false);
    }
  }
}
