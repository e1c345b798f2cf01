#include "engine/UpgradeEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

#include "engine/OtherHolders.h"
#include "engine/ResultShown.h"
#include "engine/UpgradeFailure.h"
#include "hid/DeviceGroups.h"
#include "hid/ReportFrame.h"
#include "hid/SendCommand.h"
#include "image/FirmwareImage.h"
#include "localization/ScreenTexts.h"
#include "localization/TranslateText.h"
#include "localization/TranslationSettings.h"
#include "platform/FirmwareVersion.h"
#include "platform/Resources.h"
#include "platform/io/Warning.h"
#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"

namespace {

// Each group unlocks with its own code: the 32 characters and their terminating zero byte.
constexpr char kGroupAAccessCode[] = "QX7TJ2WNRB5KHD9ZVL3MFA8PCY4GE6US";
constexpr char kGroupBAccessCode[] = "HB3NZ8QTWK5RXD2VJM7LCF9PYA4GS6EU";
constexpr std::size_t kAccessCodeLength = sizeof(kGroupAAccessCode);
static_assert(kAccessCodeLength == 33 && sizeof(kGroupBAccessCode) == 33);

// Firmware from 1.3.7 on (each part on its own) fills in the check word of its replies.
constexpr FirmwareVersion kFirstCheckedVersion = {1, 3, 7};

constexpr int kTrayNotifyBase = 1024;  // the tray window's private messages
constexpr std::uint16_t kProgressHigh = 575;

// The devices' loaders are given this long after the header before the first block.
constexpr platform::Millis kEraseDelayMs = 2000;

// How often detection tries a node again that was refused for want of permission, until it
// opens or the refusal lasts (see RefusedNodes).
constexpr platform::Millis kAccessRetryMs = 250;

std::u16string Translated(const char16_t* text) { return TranslateText(text); }

FirmwareVersion VersionOf(const DeviceInfo& info) { return {info[0], info[1], info[2]}; }

}  // namespace

// One group's link, path patterns (by group), access code and the product ids it searches.
struct UpgradeEngine::GroupRoute {
  DeviceLink& link;
  DeviceGroup group;
  const char* accessCode;
  std::span<const std::uint16_t> productIds;
};

UpgradeEngine::UpgradeEngine(platform::Clock& clock, platform::HidSystem& hidSystem, EngineHost& host,
                             platform::SleepInhibitor* sleepInhibitor)
    : clock_(clock), hidSystem_(hidSystem), host_(host), sleepLock_(sleepInhibitor) {
  linkA_.clock = &clock;
  linkB_.clock = &clock;
}

void UpgradeEngine::DetectAndCheck(bool showWaiting, bool queryNow, platform::Millis delayMs) {
  clock_.SleepFor(delayMs);
  SetUpLink(linkA_);
  resultShown = false;

  HidInterfaceList list;
  if (!EnumerateFirstProduct(kDetectionProductIds, list)) {
    CheckFirmware(nullptr);
    host_.PostQuit();
    return;
  }
  const GroupRoute routes[] = {
      {linkA_, DeviceGroup::A, kGroupAAccessCode, kDetectionProductIds},
      {linkB_, DeviceGroup::B, kGroupBAccessCode, kDetectionProductIds},
  };
  for (const HidInterface& record : list.records) {
    if (!record.HoldsInterface()) continue;
    for (const GroupRoute& route : routes) {
      if (route.link.isOpen || !MatchesGroup(route.group, record.devicePath)) continue;
      DetectOnLink(route, record.devicePath, showWaiting, queryNow);
      // After an upgrade the run is over: the other devices listed get nothing, not even the
      // unlock of a detection whose screens would end at once.
      if (Detection().deviceBusy || UpgradeStarted()) return;
    }
  }
}

// One matching interface during detection: open, unlock, query, and show its screen.
void UpgradeEngine::DetectOnLink(const GroupRoute& route, const std::string& path, bool showWaiting, bool queryNow) {
  DeviceLink& link = route.link;
  if (!OpenLinkOnceAccessible(link, path)) {
    if (link.hid.openError == EBUSY) {
      // Another updater is working on this device: no screen of ours may suggest otherwise, and
      // nothing may be sent to it.
      UpdateDetection([](DetectionReport& found) { found.deviceBusy = true; });
      host_.PostQuit();
      return;
    }
    // Found but unusable (most often: no permission on the device node).
    if (IsAccessError(link.hid.openError)) {
      AccessProblem problem = DiagnosedAccessProblem(std::string(DeviceNodeOf(path)), link.hid.openError);
      UpdateDetection([&](DetectionReport& found) { found.accessProblem = std::move(problem); });
    }
    CheckFirmware(nullptr);
    host_.PostQuit();
    return;
  }
  UpdateDetection([&](DetectionReport& found) {
    if (!found.detected) found.detected = DetectedDevice{path, route.group, link.hid.attributes.productId};
  });
  if (const int result = static_cast<int>(Unlock(link, route.accessCode)); result != 0) {
    NoteDetectionFailure(CommandFailure("unlock", link, result));
    return;
  }
  bool screenShown = false;
  if (queryNow) {
    const std::uint32_t result = Query(link);
    if (result != 0) {
      NoteDetectionFailure(CommandFailure("query version", link, static_cast<int>(result)));
    } else if (!QueriedCleanly(link)) {
      NoteDetectionFailure(RejectedAnswer("query version", link));
    }
    if (result == 0) {
      if (QueriedCleanly(link)) {
        RecordDeviceInfo(link);
        // The keyboard's first version decides its image layout later; the mouse's is taken
        // from the report by CheckFirmware.
        if (&link == &linkA_) {
          UpdateDetection([](DetectionReport& found) { found.firstVersion = VersionOf(found.deviceInfo); });
        }
      }
      resultShown = false;
      // CheckFirmware shows a screen unless the query left an error in the link.
      screenShown = QueriedCleanly(link);
      CheckFirmware(&link);
      host_.PostQuit();
    }
  }
  // The waiting dialog is for a device whose query gave no screen. After an upgrade the
  // reconnection has cleared resultShown, but the user has seen and closed the result: starting
  // the waiting dialog then would show a stale "up to date" screen and a window nobody asked for.
  if (showWaiting && !resultShown && !screenShown) StartWaiting(link);
}

void UpgradeEngine::ReconnectGroupA(bool showWaiting, bool queryNow, platform::Millis delayMs) {
  Reconnect({linkA_, DeviceGroup::A, kGroupAAccessCode, kGroupAReconnectProductIds}, showWaiting, queryNow, delayMs);
}

void UpgradeEngine::ReconnectGroupB(bool showWaiting, bool queryNow, platform::Millis delayMs) {
  Reconnect({linkB_, DeviceGroup::B, kGroupBAccessCode, kGroupBReconnectProductIds}, showWaiting, queryNow, delayMs);
}

void UpgradeEngine::Reconnect(const GroupRoute& route, bool showWaiting, bool queryNow, platform::Millis delayMs) {
  clock_.SleepFor(delayMs);
  DeviceLink& link = route.link;
  SetUpLink(link);
  resultShown = false;

  const std::vector<platform::HidInterfaceInfo> present = hidSystem_.ListInterfaces();
  verification_.Listed(present);
  const auto candidate = [&](const HidInterface& record) {
    return record.HoldsInterface() && MatchesGroup(route.group, record.devicePath) &&
           MayBeUpgradedDevice(record.devicePath, present);
  };
  // The product ids in turn, until one lists the device: the records of other devices, which may
  // come first, are passed over.
  for (const std::uint16_t productId : route.productIds) {
    HidInterfaceList list;
    if (!EnumerateHidInterfaces(hidSystem_, clock_, list, kSupportedVendorId, productId, kProtocolInterfaceNumber)) {
      continue;
    }
    if (std::none_of(list.records.begin(), list.records.end(), candidate)) continue;
    for (const HidInterface& record : list.records) {
      if (link.isOpen || !candidate(record)) continue;
      if (!OpenLink(link, record.devicePath)) continue;
      if (Unlock(link, route.accessCode) != 0) continue;
      if (queryNow && Query(link) == 0) {
        if (QueriedCleanly(link)) RecordDeviceInfo(link);
        resultShown = false;
      }
      if (showWaiting && !resultShown) StartWaiting(link);
    }
    return;
  }
}

bool UpgradeEngine::QueryAndCheck(DeviceLink* link) {
  if (link == nullptr || !link->isOpen) return false;
  if (Query(*link) != 0) return false;
  // The retried query is the first clean one when detection's query failed: without the model
  // code recorded here, the transfer would pick the image for model 0.
  if (QueriedCleanly(*link)) RecordDeviceInfo(*link);
  return CheckFirmware(link);
}

bool UpgradeEngine::CheckFirmware(DeviceLink* link) {
  if (link == nullptr) {
    resultShown = true;
    host_.RunUpgradeDialog(ScreenSetup(UpgradeScreen::NotFound, nullptr, {}));
    return false;
  }
  if (link->sendError != 0 || link->replyError != 0) return true;

  const FirmwareVersion reported = ResponseVersion(link->reply);
  UpdateDetection([&](DetectionReport& found) {
    if (!found.firstVersionSet) {
      found.firstVersion = reported;
      found.firstVersionSet = true;
    }
  });
  if (!(expectedVersion_ > reported)) {
    resultShown = true;
    host_.RunUpgradeDialog(ScreenSetup(UpgradeScreen::UpToDate, link, reported));
    return true;
  }
  resultShown = true;
  host_.RunUpgradeDialog(ScreenSetup(UpgradeScreen::Offer, link, reported));
  host_.PostQuit();
  return false;
}

UpgradeDialogSetup UpgradeEngine::ScreenSetup(UpgradeScreen screen, DeviceLink* link, const FirmwareVersion& reported) {
  UpgradeDialogSetup setup;
  setup.screen = screen;
  setup.engine = this;
  setup.currentLink = link;
  setup.linkA = &linkA_;
  setup.linkB = &linkB_;
  setup.headingText = Translated(screen_text::kHeading) + FormatVersion(expectedVersion_);
  const std::optional<AccessProblem> accessProblem = Detection().accessProblem;
  switch (screen) {
    case UpgradeScreen::NotFound:
      // A device that is there but may not be opened was found: the status line says so.
      setup.statusText = accessProblem ? AccessProblemStatus(*accessProblem) : Translated(screen_text::kNotFoundStatus);
      setup.messageText = u"";
      // A device that is there but may not be opened is not "no supported product": the
      // body says which node and how to grant access instead.
      setup.noAccess = accessProblem.has_value();
      setup.bodyText = accessProblem ? AccessProblemBody(*accessProblem) : Translated(screen_text::kNotFoundBody);
      setup.buttonCaption = Translated(screen_text::kExit);
      setup.exitOnly = 1;
      setup.progressRange = ProgressRange{0, kProgressHigh};
      break;
    case UpgradeScreen::UpToDate:
      setup.statusText = Translated(screen_text::kCurrentVersionStatus) + FormatVersion(reported);
      setup.bodyText = Translated(screen_text::kUpToDateBody);
      setup.buttonCaption = Translated(screen_text::kExit);
      setup.exitOnly = 1;
      break;
    case UpgradeScreen::Offer:
      setup.statusText = Translated(screen_text::kCurrentVersionStatus) + FormatVersion(reported);
      setup.bodyText = Translated(screen_text::kOfferBody);
      setup.buttonCaption = Translated(screen_text::kUpgradeNow);
      setup.exitOnly = 0;
      setup.progressRange = ProgressRange{0, kProgressHigh};
      break;
  }
  return setup;
}

bool UpgradeEngine::TransferFirmware(DeviceLink* link, ProgressTarget* dialog, const char16_t* /*text*/) {
  if (link == &linkA_) NotifyTrayWindow(14);
  const DetectionReport detection = Detection();
  const std::uint8_t modelCode = detection.deviceInfo[kDeviceInfoModelCode];
  ImageChoice choice;
  if (const std::optional<DeviceGroup> group = GroupOf(link)) {
    choice = ChooseImage(*group, modelCode, link->hid.attributes.productId, detection.firstVersion);
  }

  progressTarget = dialog;
  if (dialog == nullptr) return false;
  // Nothing has been sent when the image cannot be had; standard error and the record say why.
  const std::string path = link != nullptr ? link->hid.devicePath : std::string();
  if (choice.resourceName == nullptr) {
    ReportFailure(StepFailure("choose image", path, "no firmware image for model code " + std::to_string(modelCode)));
    return false;
  }
  const std::optional<platform::ResourceBytes> text = platform::FindResource("HEX", choice.resourceName);
  if (!text) {
    ReportFailure(StepFailure("load image", path, std::string("firmware ") + choice.resourceName + " is not carried"));
    return false;
  }
  const FirmwareImage image = BuildFirmwareImage(text->data(), text->size(), choice.size, expectedVersion_.data());
  if (!image.valid) {
    ReportFailure(
        StepFailure("build image", path, std::string("firmware ") + choice.resourceName + " is not valid Intel-HEX"));
    return false;
  }

  const TransferPlan plan = PlanTransfer(choice);
  dialog->SetProgressRange(0, static_cast<std::uint16_t>(plan.blockCount));

  sleepLock_.Take(DeviceName(*link));
  ReportOtherHolders(hidSystem_, link->hid.devicePath);
  const CommandPayload header = BuildTransferHeader(choice, plan);
  {
    std::lock_guard<std::mutex> lock(recordMutex_);
    record_.headerSent = true;
  }
  if (const int result = SendCommand(link, CmdStartTransfer, header.data(), header.size())) {
    ReportFailure(CommandFailure(N_("start transfer"), *link, result));
    return false;
  }
  clock_.SleepFor(kEraseDelayMs);

  for (std::uint32_t k = 0; k < plan.blockCount; ++k) {
    const CommandPayload block = BuildBlockPayload(choice, plan, k, image.bytes.data());
    const int result = SendCommand(link, CmdWriteBlock, block.data(), block.size());
    // A step the exchange did not get to (it ended before its first write) is still owed.
    if (link->whileResting) std::exchange(link->whileResting, nullptr)();
    if (result != 0) {
      // Blocks are named by the index they carry, as a trace of the exchange shows them.
      ReportFailure(CommandFailure(N_("write block"), *link, result, k, plan.blockCount));
      return false;
    }
    // The bar moves once per acknowledged block and the worker waits for it to be painted. The
    // paint of every block but the last is done while the device rests before the next write,
    // so the repaint does not add to the protocol's own waits.
    if (k + 1 < plan.blockCount) {
      link->whileResting = [dialog] { dialog->ProgressStep(); };
    } else {
      dialog->ProgressStep();
    }
  }
  return true;
}

void UpgradeEngine::BeginUpgrade(DeviceLink* link) {
  if (const std::optional<DeviceGroup> group = GroupOf(link)) {
    verification_.Begin(*group, link->hid.devicePath, Detection().deviceInfo[kDeviceInfoModelCode], NeedsManualReplug(),
                        hidSystem_.ListInterfaces());
  }
  std::lock_guard<std::mutex> lock(recordMutex_);
  record_ = UpgradeRecord{};
  record_.started = true;
  if (link != nullptr) record_.device = DeviceSummaryOf(*link, GroupOf(link).value_or(DeviceGroup::A));
}

void UpgradeEngine::ReportFailure(UpgradeFailure failure) {
  platform::Warn("%s", DescribeUpgradeFailure(failure, platform::Reader::kPerson).c_str());
  RecordFailure(std::move(failure));
}

void UpgradeEngine::RecordFailure(UpgradeFailure failure) {
  std::lock_guard<std::mutex> lock(recordMutex_);
  record_.failure = std::move(failure);
}

void UpgradeEngine::ConcludeUpgrade(bool succeeded) {
  {
    std::lock_guard<std::mutex> lock(recordMutex_);
    record_.verdict = succeeded ? UpgradeVerdict::kSucceeded : UpgradeVerdict::kFailed;
    if (succeeded) record_.failure.reset();
  }
  sleepLock_.Release();
}

UpgradeRecord UpgradeEngine::Upgrade() const {
  std::lock_guard<std::mutex> lock(recordMutex_);
  return record_;
}

DetectionReport UpgradeEngine::Detection() const {
  std::lock_guard<std::mutex> lock(detectionMutex_);
  return detection_;
}

void UpgradeEngine::NoteDetectionFailure(UpgradeFailure failure) {
  UpdateDetection([&](DetectionReport& found) { found.detectionFailure = std::move(failure); });
}

bool UpgradeEngine::UpgradeStarted() const {
  std::lock_guard<std::mutex> lock(recordMutex_);
  return record_.started;
}

std::intptr_t UpgradeEngine::NotifyTrayWindow(int n) {
  return host_.SendToWindow(u"RirudUvarizaTrayClass", u"RirudUvarizaTrayHwnd",
                            static_cast<unsigned>(kTrayNotifyBase + n));
}

bool UpgradeEngine::EnumerateFirstProduct(std::span<const std::uint16_t> productIds, HidInterfaceList& list) {
  for (std::uint16_t productId : productIds) {
    list = HidInterfaceList{};
    if (EnumerateHidInterfaces(hidSystem_, clock_, list, kSupportedVendorId, productId, kProtocolInterfaceNumber)) {
      return true;
    }
  }
  list = HidInterfaceList{};
  return false;
}

bool UpgradeEngine::OpenLink(DeviceLink& link, const std::string& path) {
  link.isOpen = OpenHidInterface(hidSystem_, path, true, true, true, false, link.hid);
  const std::string node(DeviceNodeOf(path));
  if (link.isOpen) {
    refusedNodes_.NoteOpened(node);
  } else if (IsAccessError(link.hid.openError) && refusedNodes_.NoteRefusal(node, clock_.Now())) {
    platform::Warn("%s", DescribeNoAccess(DiagnosedAccessProblem(node, link.hid.openError)).c_str());
  }
  return link.isOpen;
}

bool UpgradeEngine::OpenLinkOnceAccessible(DeviceLink& link, const std::string& path) {
  while (!OpenLink(link, path)) {
    if (!IsAccessError(link.hid.openError) || refusedNodes_.Lasting(std::string(DeviceNodeOf(path)))) {
      return false;
    }
    clock_.SleepFor(kAccessRetryMs);
  }
  return true;
}

std::uint32_t UpgradeEngine::Unlock(DeviceLink& link, const char* accessCode) {
  return SendCommand(&link, CmdUnlock, reinterpret_cast<const std::uint8_t*>(accessCode), kAccessCodeLength);
}

std::uint32_t UpgradeEngine::Query(DeviceLink& link) {
  const CommandPayload zeros{};
  return SendCommand(&link, CmdQueryInfo, zeros.data(), zeros.size());
}

// SendCommand also reports success after its last attempt read a response that failed its
// checks; the bytes of such a frame must not decide which image the device gets.
bool UpgradeEngine::QueriedCleanly(const DeviceLink& link) const { return link.replyError == 0 && link.sendError == 0; }

void UpgradeEngine::RecordDeviceInfo(const DeviceLink& link) {
  DeviceInfo deviceInfo;
  UpdateDetection([&](DetectionReport& found) {
    if (found.deviceInfo[0] == 0 && found.deviceInfo[1] == 0 && found.deviceInfo[2] == 0) {
      found.deviceInfo = ResponseDeviceInfo(link.reply);
    }
    deviceInfo = found.deviceInfo;
  });
  if (deviceInfo[0] >= kFirstCheckedVersion[0] && deviceInfo[1] >= kFirstCheckedVersion[1] &&
      deviceInfo[2] >= kFirstCheckedVersion[2]) {
    EnableReplyCheck();
  }
}

std::optional<DeviceGroup> UpgradeEngine::GroupOf(const DeviceLink* link) const {
  if (link == &linkA_) return DeviceGroup::A;
  if (link == &linkB_) return DeviceGroup::B;
  return std::nullopt;
}

// How the desktop names the device while the machine is kept awake for it.
std::string UpgradeEngine::DeviceName(const DeviceLink& link) const {
  const char* format =
      &link == &linkB_ ? _("the KORVEX 6.0 mouse %04x:%04x at %s") : _("the KORVEX 6.0 keyboard %04x:%04x at %s");
  return platform::Format(format, unsigned{link.hid.attributes.vendorId}, unsigned{link.hid.attributes.productId},
                          link.hid.devicePath.c_str());
}

void UpgradeEngine::StartWaiting(DeviceLink& link) {
  WaitingDialogSetup setup;
  setup.engine = this;
  setup.linkB = &linkB_;
  setup.linkA = &linkA_;
  setup.currentLink = &link;
  setup.headingText = Translated(screen_text::kLoadingProfilesHeading);
  setup.statusText = Translated(screen_text::kLoadingProfilesStatus);
  setup.fontFace = UiFontFace;
  host_.StartWaitingDialog(setup);
}

// After the transfer: finding the restarted device, reconnecting to it, and reading and judging
// its new version. Which device that may be is RestartVerification's to say.

void UpgradeEngine::WatchBesideTransfer() { verification_.Listed(hidSystem_.ListInterfaces()); }

void UpgradeEngine::AwaitRestart() {
  verification_.AwaitRestart(clock_.Now(), hidSystem_.ReportsRemovals());
  std::lock_guard<std::mutex> lock(recordMutex_);
  record_.restartAwaited = true;
}

bool UpgradeEngine::RestartedDevicePresent() {
  const std::vector<platform::HidInterfaceInfo> present = hidSystem_.ListInterfaces();
  verification_.Listed(present);
  // A device that restarts by itself may still answer with its old firmware for a while after
  // its last block; a query then would judge the firmware it is about to replace.
  if (verification_.AwaitingDeparture(clock_.Now())) return false;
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

bool UpgradeEngine::NoticeRemoval(const std::string& path) {
  verification_.Removed(path);
  return verification_.MayHaveLeftThrough(path);
}

bool UpgradeEngine::NoticeArrival(const std::string& path) {
  // The listing first: an arrival elsewhere may be the upgraded device itself, whose removal
  // notice was lost; only a device that arrives while it is still listed is one beside it.
  const std::vector<platform::HidInterfaceInfo> present = hidSystem_.ListInterfaces();
  verification_.Listed(present);
  verification_.Arrived(path);
  return MayBeUpgradedDevice(path, present);
}

bool UpgradeEngine::MayBeUpgradedDevice(const std::string& path,
                                        const std::vector<platform::HidInterfaceInfo>& present) const {
  return verification_.IdentityOf(path, present) != RestartVerification::Identity::Another;
}

// A firmware upgrade keeps the model: an image is only ever sent for the model the device reported.
bool UpgradeEngine::IsAnotherModelsGuess(const DeviceLink& link) const {
  const bool itself = verification_.IdentityOf(link.hid.devicePath, hidSystem_.ListInterfaces()) ==
                      RestartVerification::Identity::Itself;
  return !itself && !verification_.ReportsUpgradedModel(ResponseDeviceInfo(link.reply)[kDeviceInfoModelCode]);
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
  const RestartQuery query = QueryAndJudge(link, packageVersionCounts);
  verification_.Queried(query);
  return query;
}

RestartQuery UpgradeEngine::QueryAndJudge(DeviceLink* link, bool packageVersionCounts) {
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
        unsigned{Detection().deviceInfo[kDeviceInfoModelCode]});
    verification_.RuleOut(link->hid.devicePath);
    ForgetLink(link);
    return RestartQuery{.outcome = RestartQuery::Outcome::AnotherDevice};
  }
  query.versionRead = true;
  const FirmwareVersion firstVersion = Detection().firstVersion;
  if (IsVersionRaised(query.version, firstVersion, expectedVersion_, packageVersionCounts)) {
    query.outcome = RestartQuery::Outcome::Raised;
    RecordRestartQuery(query, std::nullopt);
  } else {
    query.outcome = RestartQuery::Outcome::NotRaised;
    RecordRestartQuery(query,
                       StepFailure("verify version", link->hid.devicePath,
                                   "the device reports " + platform::VersionText(query.version) +
                                       " after its restart, not newer than " + platform::VersionText(firstVersion)));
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
  const DeviceInfo deviceInfo = Detection().deviceInfo;
  return deviceInfo[0] == 1 && (deviceInfo[1] == 3 || deviceInfo[1] == 4) && deviceInfo[2] >= 7;
}
