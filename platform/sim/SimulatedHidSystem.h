#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/HidEventDelivery.h"
#include "platform/HidSystem.h"
#include "platform/sim/SimulatedDevice.h"

namespace platform {

// A machine with simulated devices plugged in. Each device shows three HID interfaces, as the
// real ones do (mi_00 and mi_01 for ordinary input, mi_02 for the update protocol), with paths
// like "/dev/hidraw3 (usb-sim-1.2:1.2 vid_2d9b&pid_0076&mi_02)", and the device's serial number
// where its configuration gives one. Only mi_02 answers feature
// reports; the others fail them with EPIPE.
//
// Arrival and removal events are delivered on a thread of this object, started through the
// clock; a device that restarts after reprogramming is powered on again at its restart time on
// that clock, and one that takes its time to start reprogramming leaves when it asked to. Stop
// every exchange with a device before destroying the system.
class SimulatedHidSystem final : public HidSystem {
 public:
  explicit SimulatedHidSystem(Clock& clock);
  ~SimulatedHidSystem() override;
  SimulatedHidSystem(const SimulatedHidSystem&) = delete;
  SimulatedHidSystem& operator=(const SimulatedHidSystem&) = delete;

  // Creates a device and plugs it in.
  std::shared_ptr<SimulatedDevice> Plug(const SimulatedDeviceConfig& config);
  // Plugs a device in again (after Unplug, or after it reprogrammed and stayed away).
  void Plug(const std::shared_ptr<SimulatedDevice>& device);
  void Unplug(const std::shared_ptr<SimulatedDevice>& device);
  // Ports from this number on are behind a hub: port 100 * P + K is the hub on port P, its port K
  // ("sim-1.P.K"), so that a location holding another as its prefix can be drawn.
  static constexpr int kHubPorts = 100;

  // The USB port (from 1) a device's interfaces name from its next plug-in or power-on on, as if
  // the user had plugged it in elsewhere. A device is first plugged into the port its
  // configuration names, or one of its own.
  void MoveToPort(const std::shared_ptr<SimulatedDevice>& device, int port);
  int PortOf(const std::shared_ptr<SimulatedDevice>& device);

  // Another HID interface on the machine that is listed and can be opened but answers no
  // feature report (another maker's mouse, a touchpad).
  void AddOtherInterface(const HidInterfaceInfo& info);

  // Stops the event thread and cancels pending restarts. Called by the destructor.
  void Shutdown();

  std::vector<HidInterfaceInfo> ListInterfaces() override;
  std::unique_ptr<HidDevice> Open(const std::string& path, bool read, bool write, int& error) override;
  void SetEventHandler(std::function<void(const HidEvent&)> handler) override;
  bool ReportsRemovals() override;
  // A machine that reports no arrivals or removals (no udev): events are never delivered.
  void StopReportingEvents();

 private:
  struct Slot {
    std::shared_ptr<SimulatedDevice> device;
    int port = 0;
    bool plugged = false;
    std::vector<HidInterfaceInfo> interfaces;  // as listed while plugged
  };
  // A device to power on at a time, or to reprogram then (it leaves, and may ask to come back).
  struct ScheduledChange {
    Millis at = 0;
    std::shared_ptr<SimulatedDevice> device;
    bool reprogram = false;
  };

  Slot* FindSlot(const SimulatedDevice* device);
  void PlugLocked(Slot& slot);
  void UnplugLocked(Slot& slot);
  void OnDeparture(const std::weak_ptr<SimulatedDevice>& device, const SimulatedDeparture& departure);
  void DepartLocked(const std::shared_ptr<SimulatedDevice>& device, const SimulatedDeparture& departure);
  void RunEvents();

  Clock& clock_;
  std::mutex mutex_;
  Condition changed_;  // events queued, restarts scheduled, delivery done, stop
  std::vector<Slot> slots_;
  std::vector<HidInterfaceInfo> others_;
  std::deque<HidEvent> events_;
  std::vector<ScheduledChange> scheduled_;
  HidEventDelivery delivery_{changed_};
  bool stop_ = false;
  bool reportsEvents_ = true;
  int nextHidraw_ = 0;
  Thread thread_;
};

}  // namespace platform
