#include "app/tasks/PlugNotice.h"

#include "app/outcome/ExitStatus.h"
#include "platform/DeviceGroup.h"
#include "platform/FirmwareVersion.h"
#include "platform/SettingsStore.h"
#include "platform/io/Warning.h"
#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"

namespace {

constexpr char kSettingsKey[] = "Software\\Vorlan\\RirudUvariza";
constexpr char kOpenAction[] = "open";
// What the notice's body does when clicked, on servers that support it.
constexpr char kDefaultAction[] = "default";

}  // namespace

bool PlugNoticesTurnedOff() {
  const auto key = platform::SettingsKey::Open(platform::SettingsFilePath(), kSettingsKey);
  if (!key) return false;
  const auto value = key->QueryNumber(kPlugNoticeSetting);
  return value && *value == 0;
}

platform::DesktopNotice PlugNoticeFor(const DeviceVersionFound& found) {
  const std::string now = found.device && found.device->version ? platform::VersionText(*found.device->version) : "";
  const std::string offered = platform::VersionText(found.firmware);
  const bool mouse = found.device && found.device->group == platform::DeviceGroup::B;
  platform::DesktopNotice notice;
  notice.appName = "rirud-uvariza";
  notice.icon = RIRUD_APP_ID;
  notice.desktopEntry = RIRUD_APP_ID;
  notice.summary = _("Firmware upgrade available");
  notice.body =
      mouse ? platform::Format(_("Your mouse has firmware %s; %s is available"), now.c_str(), offered.c_str())
            : platform::Format(_("Your keyboard has firmware %s; %s is available"), now.c_str(), offered.c_str());
  const std::string open = _("Open the updater");
  notice.actions = {{kDefaultAction, open}, {kOpenAction, open}};
  return notice;
}

int ShowPlugNotice(const DeviceVersionFound& found, platform::DesktopNotices* notices,
                   const std::function<std::string(const std::string& devicePath)>& openUpdater) {
  if (found.verdict != ExitStatus::kDeclined || !found.device || !found.device->version) {
    return ExitCode(found.verdict);
  }
  if (notices == nullptr) {
    platform::Warn("no desktop notice: there is no notification server to show it");
    return ExitCode(ExitStatus::kFailed);
  }
  const platform::NoticeAnswer answer = notices->Show(PlugNoticeFor(found), kPlugNoticeWaitMs);
  switch (answer.end) {
    case platform::NoticeAnswer::End::kFailed:
      platform::Warn("no desktop notice: %s", answer.error.c_str());
      return ExitCode(ExitStatus::kFailed);
    case platform::NoticeAnswer::End::kDismissed:
    case platform::NoticeAnswer::End::kNoAnswer: return ExitCode(ExitStatus::kDeclined);
    case platform::NoticeAnswer::End::kActionPicked: break;
  }
  if (answer.action != kOpenAction && answer.action != kDefaultAction) return ExitCode(ExitStatus::kDeclined);
  const std::string error = openUpdater ? openUpdater(found.device->path) : "nothing starts it here";
  if (error.empty()) return 0;  // the updater runs on its own
  platform::Warn("the updater for %s could not be started: %s", found.device->path.c_str(), error.c_str());
  return ExitCode(ExitStatus::kFailed);
}
