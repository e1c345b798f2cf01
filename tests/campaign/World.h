#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/HidSystem.h"
#include "platform/sim/SimulatedDevice.h"

namespace campaign {

using platform::Millis;

// A fault the device takes on when the program first writes a request with `code` to it (with
// block index `block` for blocks), before or after the device reprogrammed.
struct FaultStep {
  int code = -1;  // -1: never
  int block = -1;
  bool afterRestart = false;
  bool unplug = false;                 // the user pulls the device out just before
  platform::SimulatedFaults faults{};  // otherwise: the device's faults from then on
};

// Whether `report`, written to a device that has (or has not) reprogrammed, is the step.
bool StepReached(const FaultStep& step, const platform::FeatureReport& report, bool reprogrammed);

// The device's faults once a step adds its own to those it had.
platform::SimulatedFaults WithStepFaults(platform::SimulatedFaults faults, const platform::SimulatedFaults& step);

// What the machine between the program and a device does wrong (the kernel, udev).
struct HostFaults {
  // From the step on, the next `lateAnswers` requests are answered only after `lateReads` empty
  // reads each: the device is slow to answer.
  FaultStep lateFrom;
  int lateAnswers = 0;
  int lateReads = 0;
  // From the step on, `stalledCalls` calls block for `stallMs` and then fail with ETIMEDOUT.
  FaultStep stallFrom;
  int stalledCalls = 0;
  Millis stallMs = 0;
  // Each time the device's nodes appear, opening one fails with `openError` (EACCES: udev has not
  // applied its rule yet; ENOENT: the node is not made yet) for this long.
  Millis refusedForMs = 0;
  int openError = 0;
};

struct WorldDevice {
  platform::SimulatedDeviceConfig config;  // config.serial: its USB serial number, when it has one
  // Plugged in this long after the transfer header was first written, instead of from the start.
  std::optional<Millis> plugAfterHeader;
  std::vector<FaultStep> steps;
  HostFaults host;
  // Its restart enumerates it at a port of its own (a hub that renumbers).
  bool returnsAtAnotherPort = false;
};

// Arrival and removal notices, in the order the machine sends them: each may be delivered twice,
// not at all, or after the one that follows it.
enum class NoticeFault { kNone, kDuplicated, kDropped, kReordered };

enum class FrontEnd { kWindow, kJson, kTerminal };

// What the user does at a moment of the run. kClose is the window's close from the desktop, or
// "close" typed at a terminal.
enum class Interruption { kNone, kClose, kSigInt, kSigTerm, kSigHup };

struct User {
  FrontEnd frontEnd = FrontEnd::kJson;
  bool yes = false;   // --yes
  bool json = false;  // --json (the result line also for the window)
  // Headless: every answer is typed at the start, as a script sends them, instead of when its
  // screen asks.
  bool answersUpFront = false;
  std::optional<Millis> inputEndsAt;  // headless: standard input ends then, whatever is answered

  bool acceptsOffer = true;  // UPGRADE NOW, or else the close button
  bool typesNonsenseFirst = false;
  Millis offerDelay = 0;
  Interruption duringTransfer = Interruption::kNone;
  int transferBlock = 0;  // when this block is written (0 with a header: when the header is)
  Interruption duringWait = Interruption::kNone;
  Millis waitDelay = 0;
  bool leavesWithExit = true;  // on the last screen: EXIT, or else the close button
  Millis leaveDelay = 0;
  // Asked to unplug the device (old firmware does not restart by itself): unplugs it after the
  // first pause and plugs it in again after the second.
  bool replugsWhenAsked = false;
  bool replugsAtAnotherPort = false;  // users do not remember which port they used
  Millis unplugDelay = 0;
  Millis replugDelay = 0;
};

struct World {
  std::uint64_t seed = 0;
  std::vector<WorldDevice> devices;  // in the order they are plugged in
  std::vector<NoticeFault> notices;  // for the notices in the order they come; none after the list
  bool noNotices = false;            // the machine reports no arrivals or removals at all
  bool spareThroughHub = false;      // a device moved elsewhere lands on a hub on its own port
  User user;
};

// "EIO", "EACCES", ... for the errors a world draws; the number for others.
std::string ErrnoName(int error);
// "close", "SIGINT", ...; "nothing" for kNone.
const char* InterruptionName(Interruption interruption);

// The world of a seed: the same seed always gives the same world.
World DrawWorld(std::uint64_t seed);

// The world in one block of text a person reads: devices, faults, the user's actions.
std::string DescribeWorld(const World& world);

}  // namespace campaign
