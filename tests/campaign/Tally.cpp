#include "tests/campaign/Tally.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "engine/FirmwareVersion.h"
#include "hid/ReportFrame.h"
#include "tests/campaign/ScreenKind.h"

namespace campaign {
namespace {

using platform::DeviceGroup;

// The features of one world's devices.
void DeviceFeatures(const World& world, std::set<std::string>& features) {
  int groupA = 0;
  for (const WorldDevice& device : world.devices) {
    const platform::SimulatedDeviceConfig& c = device.config;
    groupA += c.group == DeviceGroup::A ? 1 : 0;
    const platform::FirmwareVersion v = c.firmware;
    if (v[0] >= 1 && v[1] >= 3 && v[2] >= 7) features.insert("version: reply check on");
    if (v[0] == 1 && (v[1] == 3 || v[1] == 4) && v[2] >= 7) features.insert("version: manual replug");
    if (v >= kPackageVersion) features.insert("version: package's or newer");
    if (device.plugAfterHeader) features.insert("device: plugged in after the header");
    if (!c.serial.empty()) features.insert("device: with a serial number");
    const platform::SimulatedFaults& f = c.faults;
    if (f.neverComesBack) features.insert("return: never");
    if (f.comesBackWithOldVersion) features.insert("return: with the old version");
    if (f.comesBackWithProductId) features.insert("return: as another product");
    if (c.restartMs >= 20000) features.insert("return: late (20 s or more)");
    if (f.reprogramsAfterMs > 0) {
      features.insert(std::string("return: slow to leave after the last block, ") +
                      (world.noNotices ? "no removals reported" : "removals reported"));
    }
    if (f.reprogramsAfterMs > 10000) features.insert("return: leaves more than 10 s after the last block");
    if (c.serial == "0000000001") features.insert("device: serial shared with another of its group");
    if (c.serialAfterUpgrade) {
      features.insert(c.serialAfterUpgrade->empty()
                          ? "device: serial dropped by the new firmware"
                          : (c.serial.empty() ? "device: serial gained with the new firmware"
                                              : "device: serial changed by the new firmware"));
    }
    if (c.versionAfterUpgrade[0] == 6 && c.versionAfterUpgrade[2] == 0xFF) features.insert("return: patch number 255");
    if (c.versionAfterUpgrade[0] == 6 && c.versionAfterUpgrade[2] != 0 && c.versionAfterUpgrade[2] != 0xFF) {
      features.insert("return: its old patch number");
    }
    if (device.returnsAtAnotherPort) features.insert("return: alone, at another port");
    for (const FaultStep& step : device.steps) {
      const platform::SimulatedFaults& s = step.faults;
      if (step.unplug) features.insert(step.code == CmdWriteBlock ? "fault: removed mid-transfer" : "fault: removed");
      if (s.writeFailure.error != 0)
        features.insert(std::string("fault: write fails with ") + ErrnoName(s.writeFailure.error));
      if (s.readFailure.error != 0)
        features.insert(std::string("fault: read fails with ") + ErrnoName(s.readFailure.error));
      if (s.noResponse) features.insert("fault: no response");
      if (s.responseWrongSequence) features.insert("fault: response with a wrong sequence");
      if (s.stallAcknowledgements) features.insert("fault: nothing read back");
      if (s.badAcknowledgements != 0) {
        static constexpr const char* kKinds[] = {"wrong code", "wrong sequence", "status not 0", "bad check word"};
        features.insert(std::string("fault: acknowledgement with ") +
                        kKinds[static_cast<int>(s.badAcknowledgementKind)]);
      }
      if (step.afterRestart) features.insert("fault: after the restart");
    }
    if (device.host.lateAnswers > 0) features.insert("fault: late answers");
    if (device.host.stalledCalls > 0) features.insert("fault: stalled calls");
    if (device.host.refusedForMs > 0) features.insert("fault: node refused for a moment");
  }
  if (world.noNotices) features.insert("notices: none reported");
  bool moves = world.user.replugsAtAnotherPort;
  for (const WorldDevice& device : world.devices) moves = moves || device.returnsAtAnotherPort;
  if (moves && world.spareThroughHub) features.insert("return: behind a hub on its own port");
  const int count = static_cast<int>(world.devices.size());
  features.insert("devices: " + std::to_string(count));
  if (groupA >= 2 || count - groupA >= 2) features.insert("devices: two of one group");
}

void UserFeatures(const User& user, std::set<std::string>& features) {
  static constexpr const char* kFrontEnds[] = {"window", "JSON lines", "terminal"};
  static constexpr const char* kInterruptions[] = {"none", "close", "SIGINT", "SIGTERM", "SIGHUP"};
  features.insert(std::string("front end: ") + kFrontEnds[static_cast<int>(user.frontEnd)]);
  if (user.yes) features.insert("user: --yes");
  if (!user.acceptsOffer) features.insert("user: declines the offer");
  if (user.answersUpFront) features.insert("user: answers typed up front");
  if (user.replugsWhenAsked && user.replugsAtAnotherPort) features.insert("user: replugs at another port when asked");
  if (user.inputEndsAt) features.insert("user: input ends early");
  if (user.duringTransfer != Interruption::kNone) {
    features.insert(std::string("user: ") + kInterruptions[static_cast<int>(user.duringTransfer)] + " in the transfer");
  }
  if (user.duringWait != Interruption::kNone) {
    features.insert(std::string("user: ") + kInterruptions[static_cast<int>(user.duringWait)] + " in the wait");
  }
}

void RunFeatures(const RunObservation& run, std::set<std::string>& features) {
  bool header = false;
  for (const DeviceWrite& w : run.writes) header = header || w.write.report[frame::kCode] == CmdStartTransfer;
  if (header) features.insert("run: transfer begun");
  if (run.user.interruptedWait) features.insert("run: wait interrupted");
  for (const std::string& done : run.user.done) {
    if (done.ends_with("plugged the device in again")) features.insert("run: the user replugged the device");
  }
  if (run.user.screensAtLimit) features.insert("run: still going at the limit");
  const auto last =
      std::find_if(run.screens.rbegin(), run.screens.rend(), [](const Screen& s) { return s.upgradeDialog; });
  features.insert(std::string("run: last screen ") + (last == run.screens.rend() ? "none" : KindName(KindOf(*last))));
  features.insert("run: exit status " + std::to_string(run.status));
}

}  // namespace

void Tally::Count(const RunObservation& run) {
  ++runs_;
  std::set<std::string> features;
  DeviceFeatures(run.world, features);
  UserFeatures(run.world.user, features);
  if (std::find(run.world.notices.begin(), run.world.notices.end(), NoticeFault::kDuplicated) !=
      run.world.notices.end()) {
    features.insert("notices: duplicated");
  }
  if (std::find(run.world.notices.begin(), run.world.notices.end(), NoticeFault::kDropped) != run.world.notices.end()) {
    features.insert("notices: dropped");
  }
  if (std::find(run.world.notices.begin(), run.world.notices.end(), NoticeFault::kReordered) !=
      run.world.notices.end()) {
    features.insert("notices: reordered");
  }
  RunFeatures(run, features);
  for (const std::string& feature : features) Bump(feature);
}

void Tally::Add(const Tally& other) {
  runs_ += other.runs_;
  for (const auto& [feature, count] : other.counts_) counts_[feature] += count;
}

std::string Tally::Table() const {
  std::string table = "what was drawn and seen, in " + std::to_string(runs_) + " runs:\n";
  for (const auto& [feature, count] : counts_) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-48s %8ld  %5.1f%%\n", feature.c_str(), count,
                  runs_ > 0 ? 100.0 * static_cast<double>(count) / static_cast<double>(runs_) : 0.0);
    table += line;
  }
  return table;
}

std::string Tally::Serialize() const {
  std::string text = "runs=" + std::to_string(runs_);
  for (const auto& [feature, count] : counts_) text += ";" + feature + "=" + std::to_string(count);
  return text;
}

Tally Tally::Parse(const std::string& text) {
  Tally tally;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ';');) {
    const std::size_t equals = item.rfind('=');
    if (equals == std::string::npos) continue;
    const long count = std::stol(item.substr(equals + 1));
    const std::string feature = item.substr(0, equals);
    if (feature == "runs") {
      tally.runs_ = count;
    } else {
      tally.counts_[feature] = count;
    }
  }
  return tally;
}

}  // namespace campaign
