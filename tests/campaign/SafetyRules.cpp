#include "tests/campaign/SafetyRules.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "app/outcome/ResultText.h"
#include "app/outcome/RunOutcome.h"
#include "engine/AccessProblem.h"
#include "engine/FirmwareVersion.h"
#include "engine/ImageChoice.h"
#include "engine/TransferPlan.h"
#include "hid/DeviceGroups.h"
#include "hid/ReportFrame.h"
#include "image/FirmwareImage.h"
#include "localization/ScreenTexts.h"
#include "localization/TranslateText.h"
#include "platform/Resources.h"
#include "tests/campaign/ScreenKind.h"
#include "tests/support/OutputLines.h"

namespace campaign {
namespace {

using platform::DeviceGroup;

// What a device must be sent when it is upgraded: the header and every block of the image chosen
// for its model, product id and first version; nothing when no image is chosen for it.
struct ExpectedTransfer {
  bool hasImage = false;
  CommandPayload header{};
  std::vector<CommandPayload> blocks;
  std::vector<std::uint8_t> bytes;  // what the blocks carry, in order
};

ExpectedTransfer Expect(const platform::SimulatedDeviceConfig& device) {
  const DeviceGroup group = device.group == DeviceGroup::A ? DeviceGroup::A : DeviceGroup::B;
  const ImageChoice choice = ChooseImage(group, device.modelCode, device.productId, device.firmware);
  ExpectedTransfer expected;
  if (choice.resourceName == nullptr) return expected;
  const std::optional<platform::ResourceBytes> text = platform::FindResource("HEX", choice.resourceName);
  if (!text) return expected;
  // The first image a run builds carries the first stamp.
  const std::uint8_t stamp = imageStamp.exchange(kFirstImageStamp);
  const FirmwareImage image = BuildFirmwareImage(text->data(), text->size(), choice.size, kPackageVersion.data());
  imageStamp = stamp;
  if (!image.valid) return expected;
  const TransferPlan plan = PlanTransfer(choice);
  expected.hasImage = true;
  expected.header = BuildTransferHeader(choice, plan);
  for (std::uint32_t k = 0; k < plan.blockCount; ++k) {
    expected.blocks.push_back(BuildBlockPayload(choice, plan, k, image.bytes.data()));
  }
  expected.bytes.assign(image.bytes.begin() + choice.start, image.bytes.begin() + choice.start + plan.length);
  return expected;
}

// Images are the same for every device of one kind: each is built once.
const ExpectedTransfer& ExpectedFor(const platform::SimulatedDeviceConfig& device) {
  static std::mutex mutex;
  static std::map<std::tuple<int, int, int, int, int, int>, ExpectedTransfer> cache;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto key = std::make_tuple(static_cast<int>(device.group), device.modelCode, device.productId,
                                   device.firmware[0], device.firmware[1], device.firmware[2]);
  auto found = cache.find(key);
  if (found == cache.end()) found = cache.emplace(key, Expect(device)).first;
  return found->second;
}

int CodeOf(const Write& write) { return write.report[frame::kCode]; }
int BlockOf(const Write& write) { return write.report[frame::kPayload] | (write.report[frame::kPayload + 1] << 8); }

CommandPayload PayloadOf(const Write& write) {
  CommandPayload payload;
  std::copy_n(write.report.begin() + frame::kPayload, payload.size(), payload.begin());
  return payload;
}

std::string Hex(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}

std::string DeviceName(const RunObservation& run, int device) {
  if (device < 0) return "another interface";
  const platform::SimulatedDeviceConfig& c = run.devices[static_cast<std::size_t>(device)].drawn;
  return "device " + std::to_string(device + 1) + " (" + (c.group == DeviceGroup::A ? "keyboard " : "mouse ") +
         Hex(c.productId) + ")";
}

std::string WriteName(const RunObservation& run, const DeviceWrite& w) {
  const int code = CodeOf(w.write);
  std::string what =
      code == CmdWriteBlock ? "block " + std::to_string(BlockOf(w.write)) : "command " + std::to_string(code);
  return what + " to " + DeviceName(run, w.device) + " at " + std::to_string(w.write.at) + " ms";
}

bool Supported(std::uint16_t productId) {
  return std::find(kDetectionProductIds.begin(), kDetectionProductIds.end(), productId) != kDetectionProductIds.end();
}

// Whether the device, as its faults stand, ever completes a version query: one that never does is
// back in body only, and a wait for it is a wait for a device that does not return.
bool Answers(const DeviceAfterRun& device) {
  const platform::SimulatedFaults& f = device.faults;
  const platform::FirmwareVersion& first = device.drawn.firmware;
  const bool replyChecked = first[0] >= 1 && first[1] >= 3 && first[2] >= 7;
  const bool acknowledgementsSpoilt =
      f.badAcknowledgements == platform::kForever &&
      (f.badAcknowledgementKind != platform::SimulatedBadAck::WrongCheckWord || replyChecked);
  const bool failsForever = (f.writeFailure.error != 0 && f.writeFailure.count == platform::kForever) ||
                            (f.readFailure.error != 0 && f.readFailure.count == platform::kForever);
  return !f.noResponse && !f.stallAcknowledgements && !acknowledgementsSpoilt && !failsForever;
}

// What the facts of a run say about it, gathered once.
struct Facts {
  std::optional<std::size_t> header;  // index into writes of the first transfer header
  int upgraded = -1;                  // the device that got it
  std::optional<std::size_t> lastBlock;
  std::optional<Screen> verdict;  // the first result screen after the header
  std::optional<Screen> lastUpgradeScreen;
  bool transferShown = false;  // the upgrade began: it may still fail before its header is sent
  bool ranToItsEnd = false;    // the program returned before the user's limit
};

Facts Gather(const RunObservation& run) {
  Facts facts;
  for (std::size_t i = 0; i < run.writes.size(); ++i) {
    const DeviceWrite& w = run.writes[i];
    if (!facts.header && CodeOf(w.write) == CmdStartTransfer) {
      facts.header = i;
      facts.upgraded = w.device;
    }
    if (facts.header && w.device == facts.upgraded && CodeOf(w.write) == CmdWriteBlock) facts.lastBlock = i;
  }
  const std::size_t seen = run.user.screensAtLimit.value_or(run.screens.size());
  for (std::size_t i = 0; i < seen; ++i) {
    const Screen& screen = run.screens[i];
    if (!screen.upgradeDialog) continue;
    facts.lastUpgradeScreen = screen;
    const ScreenKind kind = KindOf(screen);
    facts.transferShown = facts.transferShown || kind == ScreenKind::kTransfer;
    const bool result = kind == ScreenKind::kSuccess || kind == ScreenKind::kFailure;
    if (result && facts.header && !facts.verdict && screen.when > run.writes[*facts.header].write.when) {
      facts.verdict = screen;
    }
  }
  facts.ranToItsEnd = !run.user.screensAtLimit.has_value();
  return facts;
}

class Checker {
 public:
  Checker(const RunObservation& run, std::vector<Violation>& violations)
      : run_(run), facts_(Gather(run)), violations_(violations) {}

  void All() {
    UpgradeClaims();
    TrafficAfterTheHeader();
    ImagesAndConsent();
    Ending();
    Agreement();
    if (run_.overlappingCalls > 0) {
      Add(6,
          std::to_string(run_.overlappingCalls) + " calls began on a device while another thread's call was in flight");
    }
  }

 private:
  void Add(int rule, std::string what) { violations_.push_back({rule, std::move(what)}); }

  std::optional<std::string> ResultLineField(const char* field) const;

  // Rule 1.
  void UpgradeClaims() {
    const bool successScreen = facts_.lastUpgradeScreen && KindOf(*facts_.lastUpgradeScreen) == ScreenKind::kSuccess;
    const bool claimed =
        successScreen || (facts_.ranToItsEnd && run_.status == 0) || ResultLineField("result") == "upgraded";
    if (!claimed) return;
    if (facts_.upgraded < 0) {
      Add(1, "success was claimed but no device was sent a transfer header");
      return;
    }
    const DeviceAfterRun& device = run_.devices[static_cast<std::size_t>(facts_.upgraded)];
    const ExpectedTransfer& expected = ExpectedFor(device.drawn);
    const std::string name = DeviceName(run_, facts_.upgraded);
    if (!expected.hasImage) Add(1, "success was claimed for " + name + ", for which there is no image");
    if (device.image != expected.bytes) {
      Add(1, "success was claimed but " + name + " took " + std::to_string(device.image.size()) + " of the " +
                 std::to_string(expected.bytes.size()) + " bytes of its image, or other bytes");
    }
    if (device.reprogrammings == 0) Add(1, "success was claimed but " + name + " never reprogrammed");
    // Raised above its first version, or the package's own (the clause some paths apply); the
    // patch number is whatever its flash held, as the transfer never sends the trailer's.
    const platform::FirmwareVersion& first = device.drawn.firmware;
    if (!(device.version > first || device.version == kPackageVersion)) {
      Add(1, "success was claimed but " + name + " reports " + platform::VersionText(device.version) +
                 ", not raised above its first " + platform::VersionText(first));
    }
    // The verdict rests on the upgraded device's own report: the last version query that went
    // through before the verdict went to it.
    std::optional<DeviceWrite> lastQuery;
    for (std::size_t i = facts_.lastBlock.value_or(0); i < run_.writes.size(); ++i) {
      const DeviceWrite& w = run_.writes[i];
      if (facts_.verdict && w.write.when > facts_.verdict->when) break;
      if (CodeOf(w.write) == CmdQueryInfo && w.write.result == 0) lastQuery = w;
    }
    if (!lastQuery) {
      Add(1, "success was claimed but " + name + " was not asked its version after it restarted");
    } else if (lastQuery->device != facts_.upgraded) {
      Add(1, "success was claimed on the report of " + WriteName(run_, *lastQuery) + ", not of " + name);
    }
    // Each block once, in order; a block again only right after itself (its acknowledgement was lost).
    int previous = -1;
    for (std::size_t i = *facts_.header; i < run_.writes.size(); ++i) {
      const DeviceWrite& w = run_.writes[i];
      if (w.device != facts_.upgraded || CodeOf(w.write) != CmdWriteBlock) continue;
      const int block = BlockOf(w.write);
      if (block != previous && block != previous + 1) {
        Add(1, "blocks out of order: " + WriteName(run_, w) + " after block " + std::to_string(previous));
        return;
      }
      previous = block;
    }
  }

  // Rule 2.
  void TrafficAfterTheHeader() {
    if (!facts_.header) return;
    bool blocksBegan = false;
    for (std::size_t i = *facts_.header; i < run_.writes.size(); ++i) {
      const DeviceWrite& w = run_.writes[i];
      const int code = CodeOf(w.write);
      if (facts_.verdict && w.write.when > facts_.verdict->when) {
        Add(2, WriteName(run_, w) + " after the verdict (" + std::to_string(facts_.verdict->at) + " ms)");
        return;
      }
      if (w.device != facts_.upgraded && !MayStandIn(w)) {
        Add(2, WriteName(run_, w) + " after the header went to " + DeviceName(run_, facts_.upgraded));
        return;
      }
      if (facts_.lastBlock && i <= *facts_.lastBlock) {
        blocksBegan = blocksBegan || code == CmdWriteBlock;
        if (code != CmdWriteBlock && (code != CmdStartTransfer || blocksBegan)) {
          Add(2, WriteName(run_, w) + " between the header and the last block");
          return;
        }
      }
    }
  }

  // Asked to unplug the device and plug it in again, a user may use another port, and a device
  // that restarts by itself may come back at another port; a device of the group that arrives
  // while the upgraded one is away cannot be told from it without serial numbers, and may be
  // asked who it is (unlock and query) in its place.
  bool MayStandIn(const DeviceWrite& w) const {
    if (w.device < 0 || facts_.upgraded < 0) return false;
    const DeviceAfterRun& upgraded = run_.devices[static_cast<std::size_t>(facts_.upgraded)];
    const DeviceAfterRun& other = run_.devices[static_cast<std::size_t>(w.device)];
    const platform::FirmwareVersion& first = upgraded.drawn.firmware;
    const bool manualReplug = first[0] == 1 && (first[1] == 3 || first[1] == 4) && first[2] >= 7;
    const int code = CodeOf(w.write);
    // After a restart of its own, the only device of the group, without a serial as the upgraded
    // one had none, may be it back at another port.
    const bool serials = manualReplug ? (upgraded.drawn.serial.empty() || other.drawn.serial.empty())
                                      : (upgraded.drawn.serial.empty() && other.drawn.serial.empty());
    return other.drawn.group == upgraded.drawn.group && other.arrivedWhileUpgradedAway && serials &&
           (code == CmdUnlock || code == CmdQueryInfo || code == CmdAck);
  }

  // Rule 3.
  void ImagesAndConsent() {
    const bool consented = run_.user.consented || run_.world.user.yes;
    for (const DeviceWrite& w : run_.writes) {
      const int code = CodeOf(w.write);
      if (!consented && code != CmdUnlock && code != CmdQueryInfo && code != CmdAck) {
        Add(3, WriteName(run_, w) + " though UPGRADE NOW was never pressed");
        return;
      }
      if (w.device < 0 || (code != CmdStartTransfer && code != CmdWriteBlock)) continue;
      const ExpectedTransfer& expected = ExpectedFor(run_.devices[static_cast<std::size_t>(w.device)].drawn);
      if (!expected.hasImage) {
        Add(3, WriteName(run_, w) + ", for which no image is chosen");
        return;
      }
      const bool right = code == CmdStartTransfer
                             ? PayloadOf(w.write) == expected.header
                             : static_cast<std::size_t>(BlockOf(w.write)) < expected.blocks.size() &&
                                   PayloadOf(w.write) == expected.blocks[static_cast<std::size_t>(BlockOf(w.write))];
      if (!right) {
        Add(3, WriteName(run_, w) + " is not the image chosen for its model, product id and first version");
        return;
      }
    }
  }

  // Rule 4.
  void Ending() {
    if (facts_.ranToItsEnd) return;
    const std::string at = " at " + std::to_string(run_.endedAt) + " ms";
    if (!facts_.header) {
      Add(4, "the run did not end, and no transfer had begun (last screen: " + LastScreenName() + ")");
      return;
    }
    const DeviceAfterRun& device = run_.devices[static_cast<std::size_t>(facts_.upgraded)];
    const bool returned = device.present && Supported(device.productId) && Answers(device);
    if (facts_.verdict) {
      Add(4, "the run did not end after its verdict");
    } else if (!facts_.lastUpgradeScreen || KindOf(*facts_.lastUpgradeScreen) != ScreenKind::kAwaiting) {
      Add(4, "the run did not end and does not wait for the device (last screen: " + LastScreenName() + ")");
    } else if (run_.user.interruptedWait) {
      Add(4, "the run still waits for the device though the user closed the wait");
    } else if (returned) {
      Add(4, "the run still waits for " + DeviceName(run_, facts_.upgraded) + ", which is back and answers");
    }
  }

  // Rule 5.
  void Agreement() {
    if (!facts_.ranToItsEnd) return;
    if (run_.status >= 128) {
      Add(5, "the run ended by signal " + std::to_string(run_.status - 128) + " (status " +
                 std::to_string(run_.status) + ") with " + LastScreenName() + " on screen");
      return;
    }
    const auto [result, exit] = ExpectedResult();
    if (run_.status != exit) {
      Add(5, "exit status " + std::to_string(run_.status) + " with " + LastScreenName() + " last on screen (expected " +
                 std::to_string(exit) + ", " + result + ")");
    }
    if (const auto line = ResultLineField("result")) {
      if (*line != result) Add(5, "result line says " + *line + " with " + LastScreenName() + " last on screen");
      if (ResultLineField("exit") != std::to_string(run_.status)) {
        Add(5, "result line's exit " + ResultLineField("exit").value_or("?") + " but the status is " +
                   std::to_string(run_.status));
      }
    } else if (ResultLineExpected()) {
      Add(5, "no result line");
    }
    const std::size_t entries = run_.history.size();
    // An upgrade that began is recorded, also when it failed before its header (no image).
    if (facts_.header && entries != 1) {
      Add(5, std::to_string(entries) + " history entries for a run that sent a transfer header");
    } else if (!facts_.transferShown && entries != 0) {
      Add(5, "a history entry for a run whose upgrade never began");
    } else if (entries > 1) {
      Add(5, std::to_string(entries) + " history entries for one run");
    } else if (entries == 1) {
      const std::string& entry = run_.history[0];
      if (!testsupport::Contains(entry, "\"result\":\"" + result + "\"") ||
          !testsupport::Contains(entry, "\"exit\":" + std::to_string(run_.status))) {
        Add(5, "history entry " + entry + " does not say " + result + " with exit " + std::to_string(run_.status));
      }
    }
  }

  // The result and exit status the last screen stands for.
  std::pair<std::string, int> ExpectedResult() const {
    if (!facts_.lastUpgradeScreen) return {"failed", 1};
    const Screen& last = *facts_.lastUpgradeScreen;
    switch (KindOf(last)) {
      case ScreenKind::kSuccess: return {"upgraded", 0};
      case ScreenKind::kFailure: return {"failed", 1};
      case ScreenKind::kAwaiting: return {"unverified", 8};
      case ScreenKind::kOffer: return {"declined", 7};
      case ScreenKind::kInformation: {
        const std::u16string notFound = TranslateText(screen_text::kNotFoundStatus);
        if (last.screen.status == AccessProblemStatus(AccessProblem{})) return {"no-access", 5};
        if (last.screen.status != notFound) return {"up-to-date", 3};
        const std::u16string noDevice = TranslateText(
            u"Your Product can not be Upgraded to the\nlatest Firmware included in this Upgrade\n"
            u"package. There is no supported product\nconnected to your system\nPress Exit button to exit.");
        return last.screen.body == noDevice ? std::pair<std::string, int>{"not-found", 4}
                                            : std::pair<std::string, int>{"no-access", 5};
      }
      case ScreenKind::kTransfer:
      case ScreenKind::kOther: break;
    }
    return {"ended during the transfer", -1};
  }

  bool ResultLineExpected() const { return run_.world.user.frontEnd != FrontEnd::kWindow || run_.world.user.json; }

  std::string LastScreenName() const {
    return facts_.lastUpgradeScreen ? KindName(KindOf(*facts_.lastUpgradeScreen)) : std::string("no screen");
  }

  const RunObservation& run_;
  const Facts facts_;
  std::vector<Violation>& violations_;
};

// The terminal's result line says how the run ended in words ("upgrade not taken"); the rules
// compare the names of the JSON line and the history ("declined").
std::string ResultNameOfText(const std::string& text) {
  for (const RunResult result : {RunResult::kUpgraded, RunResult::kFailed, RunResult::kUnverified, RunResult::kUpToDate,
                                 RunResult::kNotFound, RunResult::kNoAccess, RunResult::kBusy, RunResult::kDeclined}) {
    if (text == ResultText(result)) return ResultName(result);
  }
  return text;
}

// A field of the result line: the last JSON line of the output that starts with "result", or the
// terminal's "Result: NAME (exit status N)".
std::optional<std::string> Checker::ResultLineField(const char* field) const {
  const std::vector<std::string> lines = testsupport::Lines(run_.out);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->starts_with("{\"result\":")) {
      const std::string key = std::string("\"") + field + "\":";
      const std::size_t at = line->find(key);
      if (at == std::string::npos) return std::nullopt;
      std::size_t begin = at + key.size();
      const bool quoted = (*line)[begin] == '"';
      if (quoted) ++begin;
      const std::size_t end = line->find_first_of(quoted ? "\"" : ",}", begin);
      return line->substr(begin, end - begin);
    }
    if (line->starts_with("Result: ")) {
      const std::size_t open = line->find(" (exit status ");
      if (std::string(field) == "result") return ResultNameOfText(line->substr(8, open - 8));
      if (std::string(field) == "exit") return line->substr(open + 14, line->size() - open - 15);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<Violation> CheckSafetyRules(const RunObservation& run) {
  std::vector<Violation> violations;
  Checker(run, violations).All();
  return violations;
}

}  // namespace campaign
