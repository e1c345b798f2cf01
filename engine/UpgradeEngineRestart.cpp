// The engine after the transfer: finding the restarted device, reconnecting to it, and reading
// and judging its new version.

#include <string>

#include "engine/UpgradeEngine.h"
#include "hid/DeviceGroups.h"
#include "hid/ReportFrame.h"
#include "hid/SendCommand.h"

namespace {

std::string VersionWords(const FirmwareVersion& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

}  // namespace

bool UpgradeEngine::RestartedDevicePresent() {
  HidInterfaceList list;
  return EnumerateFirstProduct(kDetectionProductIds, list);
}

void UpgradeEngine::RememberUpgradedDevice(DeviceGroup group, const std::string& path) {
  upgradedLocation_.clear();
  for (const platform::HidInterfaceInfo& info : hidSystem_.ListInterfaces()) {
    if (info.path != path && MatchesGroup(group, info.path)) {
      upgradedLocation_ = UsbLocationOf(path);
      return;
    }
  }
}

bool UpgradeEngine::MayBeUpgradedDevice(const std::string& path) const {
  return upgradedLocation_.empty() || UsbLocationOf(path) == upgradedLocation_;
}

bool UpgradeEngine::LinkOpen(const DeviceLink* link) const { return link != nullptr && link->isOpen; }

void UpgradeEngine::LinkGone(DeviceLink* link) {
  if (link != nullptr) link->isOpen = false;
}

void UpgradeEngine::ForgetLink(DeviceLink* link) {
  if (link == nullptr) return;
  SetUpLink(*link);
  CloseHidInterface(link->hid);
}

RestartQuery UpgradeEngine::QueryRestartedDevice(DeviceLink* link, bool packageVersionCounts) {
  RestartQuery query;
  if (link == nullptr || !link->isOpen) {
    RecordRestartQuery(query,
                       StepFailure("query version", "", "the restarted device could not be opened and unlocked"));
    return query;
  }
  const CommandPayload zeros{};
  if (const int result = SendCommand(link, CmdQueryInfo, zeros.data(), zeros.size()); result != 0) {
    RecordRestartQuery(query, CommandFailure("query version", *link, result));
    return query;
  }
  query.version = ResponseVersion(link->reply);
  if (!QueriedCleanly(*link)) {
    query.outcome = RestartQuery::Outcome::Failed;
    const std::string why = link->sendError != 0 ? "the host's acknowledgement could not be written"
                                                 : "answer rejected: " + ReplyErrorText(link->replyError);
    RecordRestartQuery(query, StepFailure("query version", link->hid.devicePath, why));
    return query;
  }
  query.versionRead = true;
  if (IsVersionRaised(query.version, firstVersion, expectedVersion, packageVersionCounts)) {
    query.outcome = RestartQuery::Outcome::Raised;
    RecordRestartQuery(query, std::nullopt);
  } else {
    query.outcome = RestartQuery::Outcome::NotRaised;
    RecordRestartQuery(query, StepFailure("verify version", link->hid.devicePath,
                                          "the device reports " + VersionWords(query.version) +
                                              " after its restart, not newer than " + VersionWords(firstVersion)));
  }
  return query;
}

void UpgradeEngine::RecordRestartQuery(const RestartQuery& query, std::optional<UpgradeFailure> failure) {
  std::lock_guard<std::mutex> lock(recordMutex_);
  record_.newVersion.reset();
  if (query.versionRead) record_.newVersion = query.version;
  record_.failure = std::move(failure);
}

bool UpgradeEngine::NeedsManualReplug() const {
  return deviceInfo[0] == 1 && (deviceInfo[1] == 3 || deviceInfo[1] == 4) && deviceInfo[2] >= 7;
}
