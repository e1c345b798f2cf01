#include "app/hidstack/HidStack.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/tasks/DeviceChoice.h"
#include "hid/DeviceGroups.h"
#include "platform/Format.h"
#include "platform/ProgramTexts.h"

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
  } else if (options.simulate) {
    devices.simulated = std::make_unique<platform::SimulatedHidSystem>(clock);
    devices.simulated->Plug(SimulatedDeviceConfigOf(*options.simulate));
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
