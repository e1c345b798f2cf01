#include "app/hidstack/HidStack.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/tasks/DeviceChoice.h"
#include "hid/DeviceGroups.h"
#include "platform/io/Warning.h"
#include "platform/sim/SimulatedStateFile.h"
#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"

platform::SimulatedDeviceConfig SimulatedDeviceConfigOf(const SimulatedDeviceOptions& o) {
  platform::SimulatedDeviceConfig config;
  config.group = o.group;
  config.productId = o.productId;
  config.firmware = o.version;
  config.modelCode = o.modelCode;
  config.versionAfterUpgrade = o.newVersion;
  config.restartMs = o.restartMs;
  config.faults.removeAtBlock = o.removeAtBlock;
  switch (o.fault) {
    case SimulatedFault::kNone: break;
    case SimulatedFault::kSilent: config.faults.noResponse = true; break;
    case SimulatedFault::kTransferError:
      config.faults.writeFailure = {EIO, platform::kForever, /*fromCommand=*/9, /*fromBlock=*/100};
      break;
    case SimulatedFault::kOldVersion: config.faults.comesBackWithOldVersion = true; break;
    case SimulatedFault::kNeverBack: config.faults.neverComesBack = true; break;
    case SimulatedFault::kNoAccess: config.faults.openError = EACCES; break;
  }
  return config;
}

std::optional<platform::SimulatedDeviceConfig> SimulatedDeviceWithState(const SimulatedDeviceOptions& options,
                                                                        std::string& error) {
  platform::SimulatedDeviceConfig config = SimulatedDeviceConfigOf(options);
  if (options.stateFile.empty()) return config;
  const platform::SimulatedState state = platform::ReadSimulatedState(options.stateFile);
  if (!state.error.empty()) {
    error = platform::Format(_("--simulate: the device's state: %s"), state.error.c_str());
    return std::nullopt;
  }
  if (state.version) config.firmware = *state.version;
  config.flashWritten = [path = options.stateFile](const platform::FirmwareVersion& version) {
    if (const std::string failure = platform::WriteSimulatedState(path, version); !failure.empty()) {
      platform::Warn("the simulated device's new version was not kept: %s", failure.c_str());
    }
  };
  return config;
}

HidStack OpenHidStack(const ProgramOptions& options, platform::Clock& clock, platform::HidSystem* machine) {
  HidStack devices;
  if (machine != nullptr) {
    devices.system = machine;
  } else if (!options.replayFile.empty()) {
    devices.replay = platform::ReplayHidSystem::Load(options.replayFile, clock, devices.error);
    // A recording named on the command line that cannot be read is the command line's fault.
    if (!devices.replay) {
      devices.errorStatus = ExitStatus::kBadUsage;
      return devices;
    }
    devices.system = devices.replay.get();
  } else if (!options.simulate.empty()) {
    devices.simulated = std::make_unique<platform::SimulatedHidSystem>(clock);
    for (std::size_t i = 0; i < options.simulate.size(); ++i) {
      std::optional<platform::SimulatedDeviceConfig> config =
          SimulatedDeviceWithState(options.simulate[i], devices.error);
      if (!config) {
        devices.system = nullptr;
        return devices;
      }
      // Ports in the order of the options, so that every run of a script sees the same paths.
      config->port = static_cast<int>(i) + 1;
      devices.simulated->Plug(*config);
    }
    devices.system = devices.simulated.get();
  } else {
    devices.linux = std::make_unique<platform::LinuxHidSystem>();
    devices.system = devices.linux.get();
  }
  devices.machine = devices.system;
  if (!options.devicePath.empty()) {
    ResolvedDevice resolved = ResolveDevice(devices.Machine(), options.devicePath);
    if (resolved.path.empty()) {
      devices.error = std::move(resolved.error);
      devices.errorStatus = ExitStatus::kBadUsage;
      devices.system = nullptr;
      return devices;
    }
    devices.chosen = std::make_unique<ChosenDeviceHidSystem>(devices.Machine(), resolved.path);
    devices.system = devices.chosen.get();
  }
  if (!options.recordFile.empty()) {
    std::error_code ignored;
    if (devices.replay && std::filesystem::equivalent(options.recordFile, options.replayFile, ignored)) {
      devices.error = platform::Format(_("--record would overwrite the recording that --replay reads: %s"),
                                       options.recordFile.c_str());
      devices.errorStatus = ExitStatus::kBadUsage;
      devices.system = nullptr;
      return devices;
    }
    devices.recording = platform::RecordingHidSystem::Create(*devices.system, clock, options.recordFile,
                                                             kSupportedVendorId, devices.error);
    devices.system = devices.recording.get();
    if (!devices.system) {
      devices.errorStatus = ExitStatus::kBadUsage;
      return devices;
    }
  }
  if (options.debug) {
    devices.tracing = std::make_unique<TracingHidSystem>(*devices.system);
    devices.system = devices.tracing.get();
  }
  return devices;
}
