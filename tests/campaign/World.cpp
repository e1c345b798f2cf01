#include "tests/campaign/World.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "engine/FirmwareVersion.h"
#include "hid/ReportFrame.h"
#include "tests/campaign/Random.h"

namespace campaign {
namespace {

using platform::DeviceGroup;
using platform::FirmwareVersion;
using platform::SimulatedBadAck;
using platform::SimulatedFaults;

constexpr std::uint16_t kGroupAProducts[] = {0x0074, 0x0075, 0x0076, 0x0077, 0x00B2, 0x00B3, 0x00B4, 0x00B5};
constexpr std::uint16_t kGroupBProducts[] = {0x0078, 0x0079, 0x007A};
// Model codes with a carried image first; then codes of the tables whose image is not carried,
// and one of neither table.
constexpr std::uint8_t kGroupAModels[] = {15, 14, 13, 12, 11, 10, 4, 5, 6, 7};
constexpr std::uint8_t kGroupAModelsWithoutImage[] = {3, 2, 0, 9};
constexpr std::uint8_t kGroupBModelsWithoutImage[] = {3, 2, 0, 1, 9};
constexpr std::uint16_t kUnsupportedProduct = 0x0080;

constexpr int kErrors[] = {EIO, ENODEV, EPIPE, ETIMEDOUT, EAGAIN};
constexpr int kCommands[] = {19, 17, 8, 9};

// Blocks of the largest image; a step at a block the transfer never reaches does not happen.
constexpr int kMostBlocks = 575;

// Most versions have small parts; some use the whole byte.
FirmwareVersion VersionBelowPackage(Random& random) {
  const bool wide = random.Percent(20);
  return {static_cast<std::uint8_t>(random.Between(0, 5)), static_cast<std::uint8_t>(random.Between(0, wide ? 255 : 9)),
          static_cast<std::uint8_t>(random.Between(0, wide ? 255 : 30))};
}

// The first version decides a lot: whether an upgrade is offered, whether replies are checked
// (1.3.7 and up, part by part), whether the device must be replugged by hand (1.3.7 to 1.3.255,
// 1.4.7 to 1.4.255) and which image layout it gets (below 4.0.198 or not).
FirmwareVersion FirstVersion(Random& random) {
  switch (random.Below(10)) {
    case 0:
      return {1, static_cast<std::uint8_t>(random.Pick({3, 4})), static_cast<std::uint8_t>(random.Between(7, 255))};
    case 1: return {1, static_cast<std::uint8_t>(random.Pick({3, 4})), static_cast<std::uint8_t>(random.Between(0, 6))};
    case 2: return random.Pick<FirmwareVersion>({{4, 0, 197}, {4, 0, 198}, {3, 9, 255}, {4, 1, 0}});
    case 3:
      return {static_cast<std::uint8_t>(random.Between(1, 5)), static_cast<std::uint8_t>(random.Between(3, 255)),
              static_cast<std::uint8_t>(random.Between(7, 255))};
    case 4: return random.Pick<FirmwareVersion>({{6, 0, 0}, {6, 0, 1}, {7, 0, 0}, {0, 0, 0}});
    default: return VersionBelowPackage(random);
  }
}

SimulatedFaults IoFailure(Random& random, const FaultStep& at) {
  SimulatedFaults faults;
  platform::SimulatedIoFailure failure;
  failure.error = random.Pick<int>(kErrors);
  failure.count = random.Percent(20) ? platform::kForever : static_cast<int>(random.Between(1, 3));
  failure.fromCommand = at.code;
  failure.fromBlock = at.block;
  if (random.Percent(50)) {
    faults.writeFailure = failure;
  } else {
    faults.readFailure = failure;
  }
  return faults;
}

SimulatedFaults SpoiltAcknowledgements(Random& random, int code) {
  SimulatedFaults faults;
  faults.badAcknowledgements = random.Percent(25) ? platform::kForever : static_cast<int>(random.Between(1, 30));
  faults.badAcknowledgementKind = random.Pick({SimulatedBadAck::WrongSequence, SimulatedBadAck::WrongCheckWord,
                                               SimulatedBadAck::NonZeroStatus, SimulatedBadAck::WrongCode});
  faults.badAcknowledgementCommand = random.Percent(50) ? platform::kAnyCommand : code;
  return faults;
}

FaultStep RandomStep(Random& random) {
  FaultStep step;
  step.code = random.Pick<int>(kCommands);
  if (step.code == 9)
    step.block = static_cast<int>(random.Percent(30) ? random.Between(0, 3) : random.Below(kMostBlocks));
  step.afterRestart = (step.code == 19 || step.code == 17) && random.Percent(40);
  return step;
}

// A fault at a random step of the protocol.
FaultStep RandomFault(Random& random) {
  FaultStep step = RandomStep(random);
  switch (random.Below(7)) {
    case 0: step.unplug = true; break;
    case 1: step.faults.noResponse = true; break;
    case 2: step.faults.responseWrongSequence = true; break;
    case 3: step.faults.stallAcknowledgements = true; break;
    case 4: step.faults = SpoiltAcknowledgements(random, step.code); break;
    default: step.faults = IoFailure(random, step); break;
  }
  return step;
}

// How the device leaves and comes back after it reprogrammed.
void DrawRestart(Random& random, platform::SimulatedDeviceConfig& config) {
  config.restartMs = random.Between(200, 8000);
  if (random.Percent(10)) config.restartMs = random.Between(20000, platform::Millis{10} * 60 * 1000);
  if (random.Percent(10)) config.faults.reprogramsAfterMs = random.Between(500, 15000);
  switch (random.Below(20)) {
    case 0: config.faults.neverComesBack = true; break;
    case 1: config.faults.comesBackWithOldVersion = true; break;
    case 2:
      config.faults.comesBackWithProductId =
          random.Percent(50) ? kUnsupportedProduct
                             : (config.group == DeviceGroup::A ? random.Pick<std::uint16_t>(kGroupAProducts)
                                                               : random.Pick<std::uint16_t>(kGroupBProducts));
      break;
    case 3: config.versionAfterUpgrade = VersionBelowPackage(random); break;
    default: break;
  }
}

HostFaults DrawHostFaults(Random& random) {
  HostFaults host;
  if (random.Percent(8)) {
    host.lateFrom = RandomStep(random);
    host.lateAnswers = static_cast<int>(random.Between(1, 20));
    host.lateReads = static_cast<int>(random.Between(1, 30));
  }
  if (random.Percent(4)) {
    host.stallFrom = RandomStep(random);
    host.stalledCalls = static_cast<int>(random.Between(1, 40));
    host.stallMs = random.Between(1000, 5000);
  }
  if (random.Percent(8)) {
    host.refusedForMs = random.Between(50, 2500);
    host.openError = random.Percent(70) ? EACCES : ENOENT;
  }
  return host;
}

WorldDevice DrawDevice(Random& random, DeviceGroup group, bool oftenFaulty) {
  WorldDevice device;
  platform::SimulatedDeviceConfig& config = device.config;
  config.group = group;
  if (group == DeviceGroup::A) {
    config.productId = random.Pick<std::uint16_t>(kGroupAProducts);
    config.modelCode = random.Percent(85) ? random.Pick<std::uint8_t>(kGroupAModels)
                                          : random.Pick<std::uint8_t>(kGroupAModelsWithoutImage);
  } else {
    config.productId = random.Pick<std::uint16_t>(kGroupBProducts);
    config.modelCode = random.Percent(85) ? 7 : random.Pick<std::uint8_t>(kGroupBModelsWithoutImage);
  }
  config.firmware = FirstVersion(random);
  config.versionAfterUpgrade = {6, 0, 0};
  DrawRestart(random, config);
  if (random.Percent(oftenFaulty ? 45 : 12)) device.steps.push_back(RandomFault(random));
  if (random.Percent(oftenFaulty ? 10 : 3)) device.steps.push_back(RandomFault(random));
  device.host = DrawHostFaults(random);
  return device;
}

User DrawUser(Random& random) {
  User user;
  const int front = static_cast<int>(random.Below(10));
  user.frontEnd = front < 4 ? FrontEnd::kWindow : (front < 8 ? FrontEnd::kJson : FrontEnd::kTerminal);
  user.yes = random.Percent(15);
  user.json = user.frontEnd == FrontEnd::kWindow && random.Percent(50);
  if (user.frontEnd != FrontEnd::kWindow) {
    user.answersUpFront = random.Percent(30);
    user.typesNonsenseFirst = random.Percent(5);
    if (random.Percent(15)) user.inputEndsAt = random.Between(0, 120000);
  }
  user.acceptsOffer = random.Percent(85);
  user.offerDelay = random.Percent(50) ? random.Between(0, 3000) : random.Between(3000, 60000);
  if (random.Percent(20)) {
    user.duringTransfer =
        random.Pick({Interruption::kClose, Interruption::kSigInt, Interruption::kSigTerm, Interruption::kSigHup});
    user.transferBlock = static_cast<int>(random.Percent(20) ? 0 : random.Below(kMostBlocks));
  }
  if (random.Percent(30)) {
    user.duringWait =
        random.Pick({Interruption::kClose, Interruption::kSigInt, Interruption::kSigTerm, Interruption::kSigHup});
    user.waitDelay = random.Percent(50) ? random.Between(0, 5000) : random.Between(5000, 300000);
  }
  user.leavesWithExit = random.Percent(70);
  user.leaveDelay = random.Between(0, 20000);
  user.replugsWhenAsked = random.Percent(70);
  user.unplugDelay = random.Between(0, 20000);
  user.replugDelay = random.Between(100, 20000);
  return user;
}

// Devices as they really are around a restart: serial numbers shared by devices of one model or
// changed by the new firmware, the patch number the transfer never sends, a slow departure with
// or without removal notices, a restart that enumerates the device at another port.
void DrawRealHabits(Random& random, World& world) {
  world.noNotices = random.Percent(15);
  const DeviceGroup group = world.devices.front().config.group;
  std::vector<std::size_t> sameGroupFromTheStart;
  int sameGroup = 0;
  for (std::size_t i = 0; i < world.devices.size(); ++i) {
    WorldDevice& device = world.devices[i];
    platform::SimulatedDeviceConfig& c = device.config;
    if (c.group == group) ++sameGroup;
    if (c.group == group && !device.plugAfterHeader) sameGroupFromTheStart.push_back(i);
    if (random.Percent(20)) c.faults.reprogramsAfterMs = random.Between(0, 30000);
    if (c.versionAfterUpgrade == kPackageVersion && random.Percent(25)) {
      c.versionAfterUpgrade[2] = random.Percent(50) ? 0xFF : c.firmware[2];
    }
    if (random.Percent(15)) {
      // Changed, dropped or gained: never a serial another device of the world has.
      c.serialAfterUpgrade = random.Percent(30) ? "" : "NEW" + std::to_string(1000 + i);
    }
  }
  // Shared only among devices there from the start: one plugged in while the upgraded device is
  // away, at another port, with its serial, cannot be told from it by anything the host sees.
  if (sameGroupFromTheStart.size() >= 2 && random.Percent(40)) {
    const std::size_t sharing = random.Percent(50) ? 2 : sameGroupFromTheStart.size();
    for (std::size_t k = 0; k < sharing; ++k) world.devices[sameGroupFromTheStart[k]].config.serial = "0000000001";
  }
  // A device without a serial plugged in while the upgraded one (of its group, without one too)
  // is away is, to the host, the upgraded one back: only one with a serial of its own can be told
  // apart.
  for (std::size_t i = 0; i < world.devices.size(); ++i) {
    platform::SimulatedDeviceConfig& c = world.devices[i].config;
    if (world.devices[i].plugAfterHeader && c.serial.empty()) {
      c.serial = "SN" + std::to_string(1000 + i);
    }
  }
  // A serial that changes as the port does leaves nothing to know it by.
  if (sameGroup == 1 && !world.devices.front().config.serialAfterUpgrade && random.Percent(20)) {
    world.devices.front().returnsAtAnotherPort = true;
  }
}

std::string Version(const FirmwareVersion& v) { return platform::VersionText(v); }

std::string Hex(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}

std::string CommandName(int code) {
  switch (code) {
    case 19: return "unlock";
    case 17: return "query";
    case 8: return "header";
    case 9: return "block";
    default: return "command " + std::to_string(code);
  }
}

std::string StepName(const FaultStep& step) {
  std::string text = "at the first " + CommandName(step.code);
  if (step.block >= 0) text += " " + std::to_string(step.block);
  if (step.afterRestart) text += " after the restart";
  return text;
}

std::string Count(int count) { return count == platform::kForever ? "every time" : std::to_string(count) + "x"; }

std::string DescribeFaults(const SimulatedFaults& f) {
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (f.writeFailure.error != 0)
    add("writes fail with " + ErrnoName(f.writeFailure.error) + " " + Count(f.writeFailure.count));
  if (f.readFailure.error != 0)
    add("reads fail with " + ErrnoName(f.readFailure.error) + " " + Count(f.readFailure.count));
  if (f.badAcknowledgements != 0) {
    static constexpr const char* kKinds[] = {"wrong code", "wrong sequence", "status not 0", "bad check word"};
    add("acknowledgements with " + std::string(kKinds[static_cast<int>(f.badAcknowledgementKind)]) + " " +
        Count(f.badAcknowledgements) +
        (f.badAcknowledgementCommand == platform::kAnyCommand ? ""
                                                              : " to " + CommandName(f.badAcknowledgementCommand)));
  }
  if (f.noResponse) add("no response");
  if (f.responseWrongSequence) add("response with a wrong sequence");
  if (f.stallAcknowledgements) add("reads return nothing");
  if (f.removeAtBlock >= 0) add("pulled out at block " + std::to_string(f.removeAtBlock));
  if (f.reprogramsAfterMs > 0) add("leaves " + std::to_string(f.reprogramsAfterMs) + " ms after its last block");
  if (f.neverComesBack) add("never comes back");
  if (f.comesBackWithOldVersion) add("comes back with its old version");
  if (f.comesBackWithProductId) add("comes back as product " + Hex(*f.comesBackWithProductId));
  return text;
}

std::string DescribeUser(const User& user) {
  static constexpr const char* kFrontEnds[] = {"window", "JSON lines", "terminal"};
  std::string text = "  user: " + std::string(kFrontEnds[static_cast<int>(user.frontEnd)]);
  if (user.yes) text += ", --yes";
  if (user.json) text += ", --json";
  if (user.answersUpFront) text += ", answers typed up front";
  if (user.typesNonsenseFirst) text += ", types nonsense first";
  if (user.inputEndsAt) text += ", input ends at " + std::to_string(*user.inputEndsAt) + " ms";
  text += "\n    offer: " + std::string(user.acceptsOffer ? "UPGRADE NOW" : "close") + " after " +
          std::to_string(user.offerDelay) + " ms\n";
  text += "    transfer: " + std::string(InterruptionName(user.duringTransfer));
  if (user.duringTransfer != Interruption::kNone) {
    text += user.transferBlock == 0 ? " at the header" : " at block " + std::to_string(user.transferBlock);
  }
  text += "\n    wait: " + std::string(InterruptionName(user.duringWait));
  if (user.duringWait != Interruption::kNone) text += " after " + std::to_string(user.waitDelay) + " ms";
  if (user.replugsWhenAsked) {
    text += "\n    asked to unplug: unplugs after " + std::to_string(user.unplugDelay) + " ms, plugs in again after " +
            std::to_string(user.replugDelay) + " ms" + (user.replugsAtAnotherPort ? " at another port" : "");
  }
  text += "\n    last screen: " + std::string(user.leavesWithExit ? "EXIT" : "close") + " after " +
          std::to_string(user.leaveDelay) + " ms\n";
  return text;
}

}  // namespace

std::string ErrnoName(int error) {
  switch (error) {
    case EIO: return "EIO";
    case ENODEV: return "ENODEV";
    case EPIPE: return "EPIPE";
    case ETIMEDOUT: return "ETIMEDOUT";
    case EAGAIN: return "EAGAIN";
    case EACCES: return "EACCES";
    case ENOENT: return "ENOENT";
    default: return std::to_string(error);
  }
}

const char* InterruptionName(Interruption interruption) {
  switch (interruption) {
    case Interruption::kNone: return "nothing";
    case Interruption::kClose: return "close";
    case Interruption::kSigInt: return "SIGINT";
    case Interruption::kSigTerm: return "SIGTERM";
    case Interruption::kSigHup: return "SIGHUP";
  }
  return "?";
}

bool StepReached(const FaultStep& step, const platform::FeatureReport& report, bool reprogrammed) {
  if (step.code < 0 || report[frame::kCode] != step.code || reprogrammed != step.afterRestart) return false;
  return step.block < 0 || (report[frame::kPayload] | (report[frame::kPayload + 1] << 8)) == step.block;
}

SimulatedFaults WithStepFaults(SimulatedFaults faults, const SimulatedFaults& step) {
  const SimulatedFaults none;
  if (step.badAcknowledgements != none.badAcknowledgements) {
    faults.badAcknowledgements = step.badAcknowledgements;
    faults.badAcknowledgementKind = step.badAcknowledgementKind;
    faults.badAcknowledgementCommand = step.badAcknowledgementCommand;
  }
  if (step.writeFailure.error != 0) faults.writeFailure = step.writeFailure;
  if (step.readFailure.error != 0) faults.readFailure = step.readFailure;
  faults.noResponse = faults.noResponse || step.noResponse;
  faults.responseWrongSequence = faults.responseWrongSequence || step.responseWrongSequence;
  faults.stallAcknowledgements = faults.stallAcknowledgements || step.stallAcknowledgements;
  return faults;
}

World DrawWorld(std::uint64_t seed) {
  Random random(seed);
  World world;
  world.seed = seed;
  const int count = static_cast<int>(random.Percent(60) ? 1 : (random.Percent(75) ? 2 : 3));
  const bool sameGroup = count > 1 && random.Percent(50);
  DeviceGroup group = random.Percent(65) ? DeviceGroup::A : DeviceGroup::B;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && !sameGroup) group = random.Percent(55) ? DeviceGroup::A : DeviceGroup::B;
    WorldDevice device = DrawDevice(random, group, /*oftenFaulty=*/i == 0);
    if (i > 0 && random.Percent(15)) device.plugAfterHeader = random.Between(0, 30000);
    world.devices.push_back(device);
  }
  if (random.Percent(15)) {
    world.notices.resize(static_cast<std::size_t>(random.Between(1, 12)));
    for (NoticeFault& notice : world.notices) {
      notice = random.Percent(50)
                   ? NoticeFault::kNone
                   : random.Pick({NoticeFault::kDuplicated, NoticeFault::kDropped, NoticeFault::kReordered});
    }
  }
  world.user = DrawUser(random);
  // Drawn last, so that what was drawn before stays as it was for every seed.
  world.user.replugsAtAnotherPort = random.Percent(40);
  if (random.Percent(50)) {
    for (std::size_t i = 0; i < world.devices.size(); ++i) {
      if (random.Percent(85)) world.devices[i].config.serial = "SN" + std::to_string(1000 + i);
    }
  }
  DrawRealHabits(random, world);
  world.spareThroughHub = random.Percent(50);
  return world;
}

std::string DescribeWorld(const World& world) {
  std::string text = "world of seed " + std::to_string(world.seed) + ":\n";
  for (std::size_t i = 0; i < world.devices.size(); ++i) {
    const WorldDevice& device = world.devices[i];
    const platform::SimulatedDeviceConfig& c = device.config;
    text += "  device " + std::to_string(i + 1) + ": " + (c.group == DeviceGroup::A ? "keyboard" : "mouse") + " " +
            Hex(c.productId) + ", model " + std::to_string(c.modelCode) + ", version " + Version(c.firmware) +
            ", comes back as " + Version(c.versionAfterUpgrade) + " after " + std::to_string(c.restartMs) + " ms";
    if (!c.serial.empty()) text += ", serial " + c.serial;
    if (c.serialAfterUpgrade) {
      text += c.serialAfterUpgrade->empty() ? ", no serial after the upgrade"
                                            : ", serial " + *c.serialAfterUpgrade + " after the upgrade";
    }
    if (device.returnsAtAnotherPort) text += ", restarts at another port";
    if (device.plugAfterHeader)
      text += ", plugged in " + std::to_string(*device.plugAfterHeader) + " ms after the header";
    text += "\n";
    if (const std::string faults = DescribeFaults(c.faults); !faults.empty()) text += "    " + faults + "\n";
    for (const FaultStep& step : device.steps) {
      text += "    " + StepName(step) + ": " + (step.unplug ? std::string("pulled out") : DescribeFaults(step.faults)) +
              "\n";
    }
    const HostFaults& host = device.host;
    if (host.lateAnswers > 0) {
      text += "    " + StepName(host.lateFrom) + ": " + std::to_string(host.lateAnswers) + " answers late by " +
              std::to_string(host.lateReads) + " reads\n";
    }
    if (host.stalledCalls > 0) {
      text += "    " + StepName(host.stallFrom) + ": " + std::to_string(host.stalledCalls) + " calls stall " +
              std::to_string(host.stallMs) + " ms, then ETIMEDOUT\n";
    }
    if (host.refusedForMs > 0) {
      text += "    its nodes refuse opening with " + ErrnoName(host.openError) + " for " +
              std::to_string(host.refusedForMs) + " ms after they appear\n";
    }
  }
  if (world.noNotices) text += "  the machine reports no arrivals or removals\n";
  if (world.spareThroughHub) text += "  a device plugged in elsewhere lands on a hub on its own port\n";
  if (!world.notices.empty()) {
    static constexpr const char* kNotices[] = {"-", "twice", "dropped", "late"};
    text += "  notices:";
    for (NoticeFault notice : world.notices) text += std::string(" ") + kNotices[static_cast<int>(notice)];
    text += "\n";
  }
  text += DescribeUser(world.user);
  return text;
}

}  // namespace campaign
