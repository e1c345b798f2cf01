#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/SimulatedDevice.h"
#include "tests/campaign/CampaignUser.h"
#include "tests/campaign/ScreenLog.h"
#include "tests/campaign/TrafficLog.h"
#include "tests/campaign/World.h"

namespace campaign {

// A device of the world as the run left it.
struct DeviceAfterRun {
  platform::SimulatedDeviceConfig drawn;  // as the world drew it
  bool pluggedIn = false;                 // it was plugged in at some point of the run
  // First plugged in after the transfer began, while the upgraded device was away (or back as a
  // product the program does not look for).
  bool arrivedWhileUpgradedAway = false;
  bool present = false;
  std::uint16_t productId = 0;
  platform::FirmwareVersion version;
  int reprogrammings = 0;
  std::optional<platform::SimulatedTransferHeader> header;  // the last one it accepted
  std::vector<std::uint8_t> image;                          // the bytes of the blocks it accepted
  platform::SimulatedFaults faults;                         // its faults at the end, its steps' included
};

// A write to a device, with the device it reached.
struct DeviceWrite {
  Write write;
  int device = -1;  // index into the world's devices; -1 for another interface
};

// Everything a run of the whole program in a world left to judge it by.
struct RunObservation {
  World world;
  int status = -1;                   // the program's exit status
  std::string out;                   // its standard output
  std::string err;                   // its standard error
  std::vector<std::string> history;  // the lines of its history file
  std::vector<DeviceWrite> writes;
  std::vector<Screen> screens;
  std::vector<DeviceAfterRun> devices;
  std::vector<std::string> trace;  // the protocol trace, when asked for
  int overlappingCalls = 0;        // calls on one device from two threads at once
  CampaignUser::Notes user;
  platform::Millis endedAt = 0;  // clock time when the program returned
};

struct RunSettings {
  std::string folder;  // for the history file and the single-instance lock
  bool trace = false;  // keep the protocol trace
  // The user waits `patience` after the last thing that happened or is due, and never longer
  // than `cap` in all, before it ends a run that does not end.
  platform::Millis patience = 0;
  platform::Millis cap = 0;
};

// Runs the whole program in the world: start-up, detection, the screens and the user's answers,
// the transfer, the wait for the device and the verdict, on the virtual clock one thread at a
// time, with every process-wide value put back first.
RunObservation RunWorld(const World& world, const RunSettings& settings);

}  // namespace campaign
