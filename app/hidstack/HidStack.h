#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/ProgramOptions.h"
#include "app/hidstack/ChosenDeviceHidSystem.h"
#include "app/hidstack/TracingHidSystem.h"
#include "app/outcome/ExitStatus.h"
#include "platform/Clock.h"
#include "platform/HidSystem.h"
#include "platform/linux/LinuxHidSystem.h"
#include "platform/recording/RecordingHidSystem.h"
#include "platform/recording/ReplayHidSystem.h"
#include "platform/sim/SimulatedHidSystem.h"

// The machine's HID interfaces, a machine with the simulated devices plugged in, or a recorded
// session; narrowed to the device --device names, recorded with --record and traced with
// --debug on the way (each wrapper after what it wraps).
struct HidStack {
  std::unique_ptr<platform::SimulatedHidSystem> simulated;
  std::unique_ptr<platform::LinuxHidSystem> linux;
  std::unique_ptr<platform::ReplayHidSystem> replay;
  std::unique_ptr<ChosenDeviceHidSystem> chosen;
  std::unique_ptr<platform::RecordingHidSystem> recording;
  std::unique_ptr<TracingHidSystem> tracing;
  platform::HidSystem* machine = nullptr;  // the innermost: hardware, simulation or recording
  platform::HidSystem* system = nullptr;   // the outermost of the above; null after an error
  std::string error;                       // why there is no system
  ExitStatus errorStatus = ExitStatus::kFailed;

  platform::HidSystem& Machine() { return *machine; }
  platform::HidSystem& System() { return *system; }
};

// Null stack.system and a message in stack.error when the recording cannot be read or
// written, or --device names no supported device. Nothing is opened or sent to a device here.
// `machine`, when given, takes the place of the hardware, the simulation and the recording (a
// test's devices); the options' layers go around it all the same.
HidStack OpenHidStack(const ProgramOptions& options, platform::Clock& clock, platform::HidSystem* machine = nullptr);

// The simulated device --simulate describes.
platform::SimulatedDeviceConfig SimulatedDeviceConfigOf(const SimulatedDeviceOptions& options);

// The same, with the version its state file keeps (when it has one) and that file written when
// the device reprograms itself. Empty, and the reason in `error`, when the file cannot be read.
std::optional<platform::SimulatedDeviceConfig> SimulatedDeviceWithState(const SimulatedDeviceOptions& options,
                                                                        std::string& error);
