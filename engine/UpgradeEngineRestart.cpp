// The engine after the transfer: finding the restarted device, reconnecting to it, and reading
// and judging its new version.

#include <algorithm>
#include <string>

#include "engine/UpgradeEngine.h"
#include "hid/DeviceGroups.h"
#include "hid/ReportFrame.h"
#include "hid/SendCommand.h"
#include "platform/FirmwareVersion.h"
#include "platform/Warning.h"

void UpgradeEngine::AwaitRestart() {
  awaitingSince_ = clock_.Now();
  std::lock_guard<std::mutex> lock(recordMutex_);
  record_.restartAwaited = true;
}

bool UpgradeEngine::RestartedDevicePresent() {
  const std::vector<platform::HidInterfaceInfo> present = hidSystem_.ListInterfaces();
  upgraded_.Listed(present);
  if (AwaitingDeparture()) return false;
  for (const std::uint16_t productId : kDetectionProductIds) {
    HidInterfaceList list;
    if (!EnumerateHidInterfaces(hidSystem_, clock_, list, kSupportedVendorId, productId, kProtocolInterfaceNumber)) {
      continue;
    }
    for (const HidInterface& record : list.records) {
      if (record.HoldsInterface() && MayBeUpgradedDevice(record.devicePath, present)) return true;
    }
  }
  return false;
}

// A device that restarts by itself may still answer with its old firmware for a while after its
// last block; a query then would judge the firmware it is about to replace.
bool UpgradeEngine::AwaitingDeparture() const {
  return upgraded_.Known() && !upgraded_.Left() && !NeedsManualReplug() && awaitingSince_ &&
         clock_.Now() - *awaitingSince_ < kDepartureWaitMs;
}

bool UpgradeEngine::NoticeRemoval(const std::string& path) {
  upgraded_.Removed(path);
  return upgraded_.MayHaveLeftThrough(path);
}

bool UpgradeEngine::NoticeArrival(const std::string& path) {
  upgraded_.Arrived(path);
  return MayBeUpgradedDevice(path, hidSystem_.ListInterfaces());
}

// The interface at `path` as `present` lists it; only its path when it is not listed.
platform::HidInterfaceInfo UpgradeEngine::ListedAs(const std::string& path,
                                                   const std::vector<platform::HidInterfaceInfo>& present) {
  platform::HidInterfaceInfo info;
  info.path = path;
  for (const platform::HidInterfaceInfo& listed : present) {
    if (PathsEqualNoCase(listed.path, path)) info = listed;
  }
  return info;
}

bool UpgradeEngine::MayBeUpgradedDevice(const std::string& path,
                                        const std::vector<platform::HidInterfaceInfo>& present) const {
  const platform::HidInterfaceInfo info = ListedAs(path, present);
  if (upgraded_.IsItself(info)) return true;
  // Another device is only ever a guess; while the upgraded one is there by its serial or port,
  // the verdict is about it, whichever device a search by product id would come to first.
  const bool itselfPresent = std::any_of(present.begin(), present.end(),
                                         [this](const platform::HidInterfaceInfo& i) { return upgraded_.IsItself(i); });
  return !itselfPresent && upgraded_.MayBe(info, NeedsManualReplug());
}

// A firmware upgrade keeps the model: an image is only ever sent for the model the device reported.
bool UpgradeEngine::IsAnotherModelsGuess(const DeviceLink& link) const {
  const bool itself = upgraded_.IsItself(ListedAs(link.hid.devicePath, hidSystem_.ListInterfaces()));
  return !itself && ResponseDeviceInfo(link.reply)[kDeviceInfoModelCode] != deviceInfo[kDeviceInfoModelCode];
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
    RecordRestartQuery(query, CommandFailure(N_("query version"), *link, result));
    return query;
  }
  query.version = ResponseVersion(link->reply);
  if (!QueriedCleanly(*link)) {
    query.outcome = RestartQuery::Outcome::Failed;
    RecordRestartQuery(query, RejectedAnswer("query version", *link));
    return query;
  }
  if (IsAnotherModelsGuess(*link)) {
    platform::Warn(
        "verify version: %s reports model %u, not the upgraded device's model %u: it is another "
        "device, and is left alone while the upgraded one is awaited",
        link->hid.devicePath.c_str(), unsigned{ResponseDeviceInfo(link->reply)[kDeviceInfoModelCode]},
        unsigned{deviceInfo[kDeviceInfoModelCode]});
    upgraded_.RuleOut(link->hid.devicePath);
    ForgetLink(link);
    return RestartQuery{.outcome = RestartQuery::Outcome::AnotherDevice};
  }
  query.versionRead = true;
  if (IsVersionRaised(query.version, firstVersion, expectedVersion, packageVersionCounts)) {
    query.outcome = RestartQuery::Outcome::Raised;
    RecordRestartQuery(query, std::nullopt);
  } else {
    query.outcome = RestartQuery::Outcome::NotRaised;
    const std::string wanted = query.version != expectedVersion
                                   ? "the package's " + platform::VersionText(expectedVersion)
                                   : "newer than " + platform::VersionText(firstVersion);
    RecordRestartQuery(query, StepFailure("verify version", link->hid.devicePath,
                                          "the device reports " + platform::VersionText(query.version) +
                                              " after its restart, not " + wanted));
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
