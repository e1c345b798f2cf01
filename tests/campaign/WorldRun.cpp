#include "tests/campaign/WorldRun.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "app/ProgramRun.h"
#include "app/frontend/ObservedDisplay.h"
#include "hid/DeviceGroups.h"
#include "hid/ReportFrame.h"
#include "platform/Clock.h"
#include "platform/sim/SimulatedHidSystem.h"
#include "tests/campaign/FaultyHost.h"
#include "tests/campaign/Keyboard.h"
#include "tests/faults/ExchangeWatchingHidSystem.h"
#include "tests/support/ProgramState.h"

namespace campaign {
namespace {

// Each call on a device holds it this long, so that two threads' exchanges overlap in clock time
// and are seen (the fault table's watcher).
constexpr platform::Millis kCallDwellMs = 1;
// Ports above those the world's devices are first plugged into, for a replug elsewhere.
constexpr int kFirstSparePort = 10;
constexpr int kMaxDevices = 3;

// The USB port in a simulated interface path: "... (usb-sim-1.<port>:1.2 vid_...", or behind a
// hub "... (usb-sim-1.<port>.<hub port>:1.2 ...".
int PortOfPath(const std::string& path) {
  const std::size_t at = path.find("usb-sim-1.");
  if (at == std::string::npos) return 0;
  char* end = nullptr;
  const long port = std::strtol(path.c_str() + at + 10, &end, 10);
  if (*end != '.') return static_cast<int>(port);
  return static_cast<int>(port * platform::SimulatedHidSystem::kHubPorts + std::strtol(end + 1, nullptr, 10));
}

// Whether the program can see the device as one of the family: one back as an unsupported
// product is, to the program, still away.
bool SeenByTheProgram(const platform::SimulatedDevice& device) {
  return device.Present() && std::find(kDetectionProductIds.begin(), kDetectionProductIds.end(), device.ProductId()) !=
                                 kDetectionProductIds.end();
}

// The world's devices on the simulated machine: plugged in as the world says, with the faults of
// their steps switched on by the program's own writes.
class Machine {
 public:
  Machine(const World& world, platform::SimulatedHidSystem& sim) : world_(world), sim_(sim) {
    for (const WorldDevice& drawn : world.devices) {
      devices_.push_back(std::make_shared<platform::SimulatedDevice>(drawn.config));
      host_.push_back({devices_.back(), drawn.host});
      faults_.push_back(drawn.config.faults);
      fired_.emplace_back(drawn.steps.size(), false);
    }
  }

  // The device the first transfer header went to, if any.
  std::optional<std::size_t> Upgraded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return upgraded_;
  }
  void Unplug(std::size_t index) { sim_.Unplug(devices_[index]); }

  // The user plugs the device in again, at its port or at one nobody used yet.
  void Replug(std::size_t index, bool anotherPort) {
    if (anotherPort) {
      const int port = SparePort(index, 0);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        portToDevice_[port] = static_cast<int>(index);
      }
      sim_.MoveToPort(devices_[index], port);
    }
    sim_.Plug(devices_[index]);
  }

  // Its next power-on enumerates it at a port nobody used yet.
  void MoveAfterRestart(std::size_t index) {
    const int port = SparePort(index, kMaxDevices);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      portToDevice_[port] = static_cast<int>(index);
    }
    sim_.MoveToPort(devices_[index], port);
  }

  void Plug(std::size_t index) {
    const std::optional<std::size_t> upgraded = Upgraded();
    const bool upgradedAway = upgraded && !SeenByTheProgram(*devices_[*upgraded]);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (plugged_.contains(index)) return;
      plugged_.insert(index);
      // A device takes the next free port the first time it is plugged in.
      portToDevice_[static_cast<int>(plugged_.size())] = static_cast<int>(index);
      if (upgradedAway) arrivedWhileUpgradedAway_.insert(index);
    }
    sim_.Plug(devices_[index]);
  }

  // A port nobody used yet, for the device's `index`, counted from `first`: beside the world's
  // ports, or on a hub plugged into the device's own first port, whose location then holds the
  // device's first location as its prefix ("sim-1.2" and "sim-1.2.4").
  int SparePort(std::size_t index, int first) const {
    const int offset = first + static_cast<int>(index);
    if (!world_.spareThroughHub) return kFirstSparePort + offset;
    int own = 1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& [port, device] : portToDevice_) {
        if (device == static_cast<int>(index) && port < kFirstSparePort) own = port;
      }
    }
    return own * platform::SimulatedHidSystem::kHubPorts + 1 + offset;
  }

  int DeviceOf(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = portToDevice_.find(PortOfPath(path));
    return found == portToDevice_.end() ? -1 : found->second;
  }

  const FaultyHost::Device* HostDeviceOf(const std::string& path) const {
    const int index = DeviceOf(path);
    return index < 0 ? nullptr : &host_[static_cast<std::size_t>(index)];
  }

  // On the writing thread, before the write goes on.
  void Written(const std::string& path, const platform::FeatureReport& report) {
    const int index = DeviceOf(path);
    if (index < 0) return;
    const auto i = static_cast<std::size_t>(index);
    const std::shared_ptr<platform::SimulatedDevice>& device = devices_[i];
    const bool reprogrammed = device->Reprogrammings() > 0;
    bool unplug = false;
    std::optional<platform::SimulatedFaults> faults;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!upgraded_ && report[frame::kCode] == CmdStartTransfer) upgraded_ = i;
      const std::vector<FaultStep>& steps = world_.devices[i].steps;
      for (std::size_t s = 0; s < steps.size(); ++s) {
        if (fired_[i][s] || !StepReached(steps[s], report, reprogrammed)) continue;
        fired_[i][s] = true;
        if (steps[s].unplug) {
          unplug = true;
        } else {
          faults_[i] = WithStepFaults(faults_[i], steps[s].faults);
          faults = faults_[i];
        }
      }
    }
    if (faults) device->SetFaults(*faults);
    if (unplug) sim_.Unplug(device);
  }

  std::vector<DeviceAfterRun> After() const {
    std::vector<DeviceAfterRun> after;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      const platform::SimulatedDevice& device = *devices_[i];
      DeviceAfterRun a;
      a.drawn = world_.devices[i].config;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        a.pluggedIn = plugged_.contains(i);
        a.arrivedWhileUpgradedAway = arrivedWhileUpgradedAway_.contains(i);
      }
      a.present = device.Present();
      a.productId = device.ProductId();
      a.version = device.Version();
      a.reprogrammings = device.Reprogrammings();
      a.header = device.Header();
      a.image = device.ReceivedImage();
      std::lock_guard<std::mutex> lock(mutex_);
      a.faults = faults_[i];
      after.push_back(std::move(a));
    }
    return after;
  }

 private:
  const World& world_;
  platform::SimulatedHidSystem& sim_;
  std::vector<std::shared_ptr<platform::SimulatedDevice>> devices_;
  std::vector<FaultyHost::Device> host_;
  mutable std::mutex mutex_;
  std::vector<platform::SimulatedFaults> faults_;  // each device's faults as its steps added up
  std::vector<std::vector<bool>> fired_;
  std::set<std::size_t> plugged_;
  std::set<std::size_t> arrivedWhileUpgradedAway_;
  std::optional<std::size_t> upgraded_;
  std::map<int, int> portToDevice_;
};

std::vector<std::string> LinesOf(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ProgramOptions OptionsFor(const User& user) {
  ProgramOptions options;
  options.headless = user.frontEnd != FrontEnd::kWindow;
  options.json = user.json;
  options.yes = user.yes;
  return options;
}

}  // namespace

RunObservation RunWorld(const World& world, const RunSettings& settings) {
  ResetProgramState();
  RunObservation observation;
  observation.world = world;
  const std::string history = settings.folder + "/history.jsonl";
  std::filesystem::remove(history);

  platform::VirtualClock clock(platform::VirtualClock::Scheduling::kOneAtATime);
  Timeline timeline;
  platform::SimulatedHidSystem sim(clock);
  Machine machine(observation.world, sim);
  FaultyHost host(sim, clock, world.notices,
                  [&machine](const std::string& path) { return machine.HostDeviceOf(path); });
  TrafficLog traffic(host, clock, timeline, settings.trace);
  faults_test::ExchangeWatchingHidSystem watched(traffic, clock, kCallDwellMs);
  ScreenLog screens(clock, timeline);
  Keyboard keyboard;
  CampaignUser user(world.user, clock, screens, keyboard, settings.patience, settings.cap);

  if (world.noNotices) sim.StopReportingEvents();
  for (std::size_t i = 0; i < world.devices.size(); ++i) {
    if (!world.devices[i].plugAfterHeader) machine.Plug(i);
    if (world.devices[i].returnsAtAnotherPort) machine.MoveAfterRestart(i);
  }
  std::once_flag headerSeen;
  traffic.SetHook([&](const std::string& path, const platform::FeatureReport& report) {
    machine.Written(path, report);
    const int code = report[frame::kCode];
    if (code == CmdStartTransfer) {
      std::call_once(headerSeen, [&] {
        for (std::size_t i = 0; i < world.devices.size(); ++i) {
          if (const auto after = world.devices[i].plugAfterHeader) {
            user.At(clock.Now() + *after, [&machine, i] { machine.Plug(i); });
          }
        }
      });
      user.TransferStep(0);
    } else if (code == CmdWriteBlock) {
      user.TransferStep(report[frame::kPayload] | (report[frame::kPayload + 1] << 8));
    }
    // A device that takes the image leaves, and comes back, this long after its last block.
    if (const int device = machine.DeviceOf(path); device >= 0 && (code == CmdStartTransfer || code == CmdWriteBlock)) {
      const platform::SimulatedDeviceConfig& config = world.devices[static_cast<std::size_t>(device)].config;
      user.Expect(clock.Now() + config.faults.reprogramsAfterMs + config.restartMs);
    }
  });

  std::ostringstream out;
  std::ostringstream err;
  const auto display = [&screens](const ProgramOptions&) -> std::unique_ptr<platform::Display> {
    return std::make_unique<ObservedDisplay>(screens, nullptr);
  };
  const bool terminal = world.user.frontEnd == FrontEnd::kTerminal;
  ProgramSurroundings surroundings{.clock = clock,
                                   .out = out,
                                   .err = err,
                                   .devices = &watched,
                                   .openDesktop = [&](const ProgramOptions& o, std::string&) { return display(o); },
                                   .openHeadless = display,
                                   .readAnswers = keyboard.Source(),
                                   .inputIsTerminal = terminal,
                                   .outputIsTerminal = terminal,
                                   .errorIsTerminal = false,  // kept apart, for the rules to read
                                   .terminalTraits = {},
                                   .terminalResizes = {},
                                   .historyFile = history,
                                   .sleepInhibitor = nullptr,
                                   .instanceFolder = settings.folder,
                                   .signalsFromTest = true};
  // A stall holds the program up for as long as it lasts; the user waits that out as well.
  host.OnStall([&user, &clock](platform::Millis lasting) { user.Expect(clock.Now() + lasting); });
  user.SetReplug(
      [&machine] {
        if (const auto upgraded = machine.Upgraded()) machine.Unplug(*upgraded);
      },
      [&machine, anotherPort = world.user.replugsAtAnotherPort] {
        if (const auto upgraded = machine.Upgraded()) machine.Replug(*upgraded, anotherPort);
      });
  user.Start();
  observation.status = RunProgram(OptionsFor(world.user), surroundings);
  observation.endedAt = clock.Now();
  user.RunEnded();
  sim.Shutdown();

  observation.out = out.str();
  observation.err = err.str();
  observation.history = LinesOf(history);
  for (Write& write : traffic.Writes()) {
    const int device = machine.DeviceOf(write.path);
    observation.writes.push_back({std::move(write), device});
  }
  observation.screens = screens.Screens();
  observation.devices = machine.After();
  observation.trace = traffic.Trace();
  observation.overlappingCalls = watched.OverlappingCalls();
  observation.user = user.Observations();
  return observation;
}

}  // namespace campaign
