// The upgrade dialog after the transfer: waiting for the restarting device, reconnecting to it
// and deciding from its new version whether the upgrade succeeded.

#include <algorithm>
#include <cctype>
#include <string_view>

#include "engine/UpgradeEngine.h"
#include "localization/TranslateText.h"
#include "platform/windowing/WaitCursor.h"
#include "ui/dialogs/CUpgradeDlg.h"

namespace {

// The restarting devices whose notices the dialog follows, in lower case: notice paths are
// lower-cased before they are compared, so the comparison ignores letter case.
constexpr std::string_view kGroupBNoticePath = "vid_2d9b&pid_0078&mi_02";
constexpr std::string_view kGroupANoticePath = "vid_2d9b&pid_0076&mi_02";

constexpr char16_t kConnectMessage[] = u"Please connect the Device now.\r\n";
constexpr char16_t kInitializeMessage[] = u"Waiting for Device Initialize.\r\n";

bool Names(const std::string& lowerCasePath, std::string_view ids) {
  return lowerCasePath.find(ids) != std::string::npos;
}

}  // namespace

void CUpgradeDlg::OnPollTimer() {
  if (engine == nullptr || !engine->RestartedDevicePresent()) {
    if (NeedsManualReplug()) SetMessage(kConnectMessage);
    return;
  }
  KillTimer(pollTimer);

  engine->ReconnectGroupB(false, false, 0);
  engine->ReconnectGroupA(false, false, 0);
  switch (QueryNewVersion(/*packageVersionCounts=*/true)) {
    case RestartQuery::Outcome::NotCompleted:
      SetMessage(NeedsManualReplug() ? kConnectMessage : kInitializeMessage);
      StartPollTimer();
      return;
    case RestartQuery::Outcome::Raised:
      stagesB += 1;
      ShowResult(true);
      return;
    case RestartQuery::Outcome::AnotherDevice: StartPollTimer(); return;
    case RestartQuery::Outcome::Failed:
    case RestartQuery::Outcome::NotRaised: ShowResult(false); return;
  }
}

RestartQuery::Outcome CUpgradeDlg::QueryNewVersion(bool packageVersionCounts) {
  const RestartQuery query = engine->QueryRestartedDevice(currentLink, packageVersionCounts);
  // Each query decides afresh: version bytes of an earlier answer must not stand for this one.
  newVersion = query.version;
  newVersionRead = query.versionRead;
  return query.outcome;
}

platform::LResult CUpgradeDlg::OnDeviceChange(platform::WParam event, platform::DeviceInterfaceNotice* notice) {
  const platform::LResult result =
      DefaultProcessing(platform::WM_DEVICECHANGE, event, reinterpret_cast<platform::LParam>(notice));
  if (linkB == nullptr || linkA == nullptr || engine == nullptr || notice == nullptr ||
      notice->deviceType != platform::DBT_DEVTYP_DEVICEINTERFACE) {
    return result;
  }
  std::transform(notice->path.begin(), notice->path.end(), notice->path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  // While the worker sends, the link is its own: what the notice says is taken into account
  // once the transfer has ended.
  if (transferPhase) {
    deferredNotices.emplace_back(event, *notice);
    return result;
  }
  if (event == platform::DBT_DEVICEREMOVECOMPLETE) {
    OnDeviceRemoved(notice->path);
  } else if (event == platform::DBT_DEVICEARRIVAL) {
    OnDeviceArrived(notice->path);
  }
  return result;
}

bool CUpgradeDlg::UpgradeUnderWay() const { return (stagesA != 0 || stagesB != 0) && !resultShownHere; }

void CUpgradeDlg::OnDeviceRemoved(const std::string& path) {
  if (!engine->NoticeRemoval(path)) return;  // another device of the same kind
  if (engine->LinkOpen(linkB) && Names(path, kGroupBNoticePath)) {
    engine->LinkGone(linkB);
    if (stagesA == 0 && UpgradeUnderWay()) {
      stagesB += 1;
      engine->ForgetLink(linkB);
      SetMessage(u"Please wait for your Mouse to restart");
      deviceNotify.Unregister();
      StartPollTimer();
    }
  }
  if (engine->LinkOpen(linkA) && Names(path, kGroupANoticePath)) {
    engine->LinkGone(linkA);
    if (stagesB == 0 && UpgradeUnderWay()) {
      stagesA += 1;
      SetMessage(u"Please wait for your Keyboard to restart");
    }
  }
}

void CUpgradeDlg::OnDeviceArrived(const std::string& path) {
  if (!engine->NoticeArrival(path)) return;
  if (UpgradeUnderWay() && !engine->LinkOpen(linkB) && stagesA == 0 && Names(path, kGroupBNoticePath)) {
    {
      // The settle wait holds this thread for seconds: the pointer says the window is busy.
      const platform::WaitCursor busy(*this);
      engine->ReconnectGroupB(false, false, kGroupBSettleMs);
    }
    const RestartQuery::Outcome outcome = QueryNewVersion(/*packageVersionCounts=*/true);
    if (outcome == RestartQuery::Outcome::Raised) {
      stagesB += 1;
      if (stagesB >= 3) ShowResult(true);
    } else if (outcome != RestartQuery::Outcome::AnotherDevice) {
      ShowResult(false);
    }
  }
  if (UpgradeUnderWay() && !engine->LinkOpen(linkA) && stagesB == 0 && Names(path, kGroupANoticePath)) {
    {
      const platform::WaitCursor busy(*this);
      engine->ReconnectGroupA(false, false, kGroupASettleMs);
    }
    const RestartQuery::Outcome outcome = QueryNewVersion(/*packageVersionCounts=*/false);
    if (outcome == RestartQuery::Outcome::Raised) {
      stagesA += 1;
      if (stagesA >= 3) ShowResult(true);
    } else if (outcome != RestartQuery::Outcome::AnotherDevice) {
      ShowResult(false);
    }
  }
}
