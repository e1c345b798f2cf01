#include "hid/DeviceGroups.h"

#include "platform/InterfacePathIdentity.h"

bool MatchesGroup(DeviceGroup group, std::string_view path) {
  const auto matchesAny = [path](const auto& patterns) {
    for (const char* pattern : patterns) {
      if (platform::InterfacePathContains(path, pattern)) return true;
    }
    return false;
  };
  return group == DeviceGroup::A ? matchesAny(kGroupAPathPatterns) : matchesAny(kGroupBPathPatterns);
}

bool MatchesRestartNotice(DeviceGroup group, std::string_view path) {
  return platform::InterfacePathContains(path, group == DeviceGroup::A ? kGroupANoticePattern : kGroupBNoticePattern);
}
