/*
 * Simulates a machine's HID layer: each device ever plugged has a slot holding its port and the
 * interface records listed while it is plugged, and Open hands out handles that forward feature
 * reports to the device, tagged with the incarnation they were opened at. Plugging and unplugging
 * queue arrival and removal events under the system mutex. One thread, started through the clock,
 * drains that queue into the delivery object and carries out scheduled power-ons and
 * reprogrammings when the clock reaches them. A device's departure handler either schedules a
 * later reprogramming or unplugs the slot at once and schedules its power-on.
 */
#include "platform/sim/SimulatedHidSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

// Interface numbers run 0 to 2; only the one equal to SimulatedDevice::kProtocolInterface gets
// feature reports.
constexpr int kInterfacesPerDevice = 3;

// The USB location of a port: "sim-1.2" for port 2, "sim-1.2.3" for port 203, the third port of
// a hub plugged into port 2.
std::string Location(int port) {
  // A port below kHubPorts is plugged in directly: port 2 gives "sim-1.2".
  if (port < SimulatedHidSystem::kHubPorts) return "sim-1." + std::to_string(port);
  // Port 203 gives 203 / 100 = 2 and 203 % 100 = 3, so "sim-1.2.3".
  return "sim-1." + std::to_string(port / SimulatedHidSystem::kHubPorts) + "." +
         std::to_string(port % SimulatedHidSystem::kHubPorts);
}

// The interface number appears twice, in the location suffix and as mi: hidraw 3, port 2, product
// 0x0076, interface 2 gives "/dev/hidraw3 (usb-sim-1.2:1.2 vid_2d9b&pid_0076&mi_02)"; snprintf
// cuts anything past 159 characters.
std::string InterfacePath(int hidraw, int port, std::uint16_t productId, int interfaceNumber) {
  char path[160];
  std::snprintf(path, sizeof path, "/dev/hidraw%d (usb-%s:1.%d vid_%04x&pid_%04x&mi_%02x)", hidraw,
                Location(port).c_str(), interfaceNumber, SimulatedDevice::kVendorId, productId, interfaceNumber);
  return path;
}

// Lock order: the system's mutex before a device's; a device calls its departure handler with
// no lock held.

// An opened interface. Handles opened before the device went away stay dead after it is back,
// as a re-created device node would.
class SimulatedHandle final : public HidDevice {
 public:
  SimulatedHandle(std::shared_ptr<SimulatedDevice> device, std::uint64_t incarnation, bool speaksProtocol,
                  bool canTransfer)
      : device_(std::move(device)),
        incarnation_(incarnation),
        speaksProtocol_(speaksProtocol),
        canTransfer_(canTransfer) {}

  int SetFeature(const FeatureReport& report) override {
    if (int error = Refusal()) return error;
    return device_->SetFeature(report, incarnation_);
  }

  int GetFeature(FeatureReport& report) override {
    if (int error = Refusal()) return error;
    return device_->GetFeature(report, incarnation_);
  }

 private:
  // Checks run in this order: EBADF for a handle opened neither to read nor to write, ENODEV when
  // the device has gone away or come back under a new incarnation, then EPIPE for every interface
  // but the protocol one. A handle of another maker's interface has no device, so it skips the
  // ENODEV check.
  int Refusal() const {
    if (!canTransfer_) return EBADF;
    if (device_ && (device_->Incarnation() != incarnation_ || !device_->Present())) return ENODEV;
    return speaksProtocol_ ? 0 : EPIPE;
  }

  std::shared_ptr<SimulatedDevice> device_;  // null for another maker's interface
  std::uint64_t incarnation_;
  bool speaksProtocol_;
  bool canTransfer_;
};

}  // namespace

SimulatedHidSystem::SimulatedHidSystem(Clock& clock) : clock_(clock), changed_(clock) {
  // The event thread runs from construction until Shutdown sets stop_ and joins it.
  thread_ = clock_.StartThread([this] { RunEvents(); });
}

SimulatedHidSystem::~SimulatedHidSystem() { Shutdown(); }

std::shared_ptr<SimulatedDevice> SimulatedHidSystem::Plug(const SimulatedDeviceConfig& config) {
  auto device = std::make_shared<SimulatedDevice>(config);
  Plug(device);
  return device;
}

void SimulatedHidSystem::Plug(const std::shared_ptr<SimulatedDevice>& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot* slot = FindSlot(device.get());
  if (!slot) {
    // The handler holds only a weak pointer; the device owns the handler, so a shared pointer
    // there would keep the device alive for ever.
    std::weak_ptr<SimulatedDevice> weak = device;
    device->SetDepartureHandler([this, weak](const SimulatedDeparture& departure) { OnDeparture(weak, departure); });
    // Without a configured port the device takes the slot count plus one: the third device plugged
    // without one gets port 3.
    const int port = device->Port() != 0 ? device->Port() : static_cast<int>(slots_.size()) + 1;
    slots_.push_back(Slot{device, port, false, {}});
    slot = &slots_.back();
  }
  // Plugging a device that is already plugged changes nothing.
  if (slot->plugged) return;
  // Power-on happens with the system mutex held, keeping the system-before-device lock order.
  device->PowerOn();
  PlugLocked(*slot);
  changed_.NotifyAll();
}

void SimulatedHidSystem::Unplug(const std::shared_ptr<SimulatedDevice>& device) {
  // The device is powered off before the system lock is taken; dropping its scheduled changes
  // keeps a pending restart or reprogramming from bringing it back.
  device->PowerOff();
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(scheduled_, [&](const ScheduledChange& change) { return change.device == device; });
  if (Slot* slot = FindSlot(device.get()); slot && slot->plugged) UnplugLocked(*slot);
  changed_.NotifyAll();
}

void SimulatedHidSystem::MoveToPort(const std::shared_ptr<SimulatedDevice>& device, int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The port is read only when PlugLocked rebuilds the interfaces, so the new location shows from
  // the next plug-in or power-on; an unknown device is ignored.
  if (Slot* slot = FindSlot(device.get())) slot->port = port;
}

int SimulatedHidSystem::PortOf(const std::shared_ptr<SimulatedDevice>& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot* slot = FindSlot(device.get());
  // 0 for a device that was never plugged.
  return slot != nullptr ? slot->port : 0;
}

void SimulatedHidSystem::AddOtherInterface(const HidInterfaceInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  others_.push_back(info);
}

void SimulatedHidSystem::Shutdown() {
  std::vector<std::shared_ptr<SimulatedDevice>> devices;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call, including the destructor's after an explicit Shutdown, returns here.
    if (stop_) return;
    stop_ = true;
    scheduled_.clear();
    for (Slot& slot : slots_) devices.push_back(slot.device);
    changed_.NotifyAll();
  }
  // Handlers are cleared after the system lock is released, so a later departure no longer reaches
  // this object; the join then waits for the thread woken above.
  for (auto& device : devices) device->SetDepartureHandler(nullptr);
  thread_.Join();
}

std::vector<HidInterfaceInfo> SimulatedHidSystem::ListInterfaces() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<HidInterfaceInfo> list;
  // Unplugged slots keep their old records but are not listed; other interfaces always are.
  for (const Slot& slot : slots_) {
    if (slot.plugged) list.insert(list.end(), slot.interfaces.begin(), slot.interfaces.end());
  }
  list.insert(list.end(), others_.begin(), others_.end());
  return list;
}

std::unique_ptr<HidDevice> SimulatedHidSystem::Open(const std::string& path, bool read, bool write, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A handle opened for neither reading nor writing is still made, but every transfer on it fails
  // with EBADF.
  const bool canTransfer = read || write;
  for (const Slot& slot : slots_) {
    // Skipping unplugged slots makes the path of a removed device fail with ENOENT.
    if (!slot.plugged) continue;
    for (const HidInterfaceInfo& info : slot.interfaces) {
      if (info.path != path) continue;
      // A slot can still be plugged after its device has gone away, until the departure is
      // handled.
      if (!slot.device->Present()) {
        error = ENODEV;
        return nullptr;
      }
      // The injected open error only applies to opens that ask to read or write.
      if (canTransfer && slot.device->OpenError() != 0) {
        error = slot.device->OpenError();
        return nullptr;
      }
      error = 0;
      return std::make_unique<SimulatedHandle>(slot.device, slot.device->Incarnation(),
                                               info.interfaceNumber == SimulatedDevice::kProtocolInterface,
                                               canTransfer);
    }
  }
  // Another maker's interface gets a handle with no device, which answers EPIPE.
  for (const HidInterfaceInfo& info : others_) {
    if (info.path != path) continue;
    error = 0;
    return std::make_unique<SimulatedHandle>(nullptr, 0, false, canTransfer);
  }
  error = ENOENT;
  return nullptr;
}

void SimulatedHidSystem::SetEventHandler(std::function<void(const HidEvent&)> handler) {
  std::unique_lock<std::mutex> lock(mutex_);
  delivery_.SetHandlerLocked(lock, std::move(handler));
}

bool SimulatedHidSystem::ReportsRemovals() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reportsEvents_;
}

void SimulatedHidSystem::StopReportingEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  reportsEvents_ = false;
}

SimulatedHidSystem::Slot* SimulatedHidSystem::FindSlot(const SimulatedDevice* device) {
  for (Slot& slot : slots_) {
    if (slot.device.get() == device) return &slot;
  }
  return nullptr;
}

void SimulatedHidSystem::PlugLocked(Slot& slot) {
  const std::uint16_t productId = slot.device->ProductId();
  // The records are rebuilt on each plug-in with fresh hidraw numbers, since nextHidraw_ only
  // grows: a device first listed as hidraw0 to hidraw2 comes back after a restart as hidraw3 to
  // hidraw5. The product id and serial are read now, so a change made by a power-on after
  // reprogramming shows up.
  slot.interfaces.clear();
  for (int mi = 0; mi < kInterfacesPerDevice; ++mi) {
    HidInterfaceInfo info;
    info.path = InterfacePath(nextHidraw_++, slot.port, productId, mi);
    info.vendorId = SimulatedDevice::kVendorId;
    info.productId = productId;
    info.interfaceNumber = mi;
    info.serial = slot.device->Serial();
    const bool protocol = mi == SimulatedDevice::kProtocolInterface;
    info.inputReportLength = protocol ? 0 : 9;
    info.featureReportLength = protocol ? kFeatureReportSize : 0;
    slot.interfaces.push_back(info);
    // Arrival events are queued only while events are reported; callers holding the mutex notify
    // the thread, or are the thread.
    if (reportsEvents_) events_.push_back(HidEvent{HidEventKind::Arrival, info.path});
  }
  slot.plugged = true;
}

void SimulatedHidSystem::UnplugLocked(Slot& slot) {
  for (const HidInterfaceInfo& info : slot.interfaces) {
    if (reportsEvents_) events_.push_back(HidEvent{HidEventKind::Removal, info.path});
  }
  // The records stay in place until the next PlugLocked clears them.
  slot.plugged = false;
}

void SimulatedHidSystem::OnDeparture(const std::weak_ptr<SimulatedDevice>& weak, const SimulatedDeparture& departure) {
  std::shared_ptr<SimulatedDevice> device = weak.lock();
  // The device may already be destroyed, and after Shutdown nothing is scheduled any more.
  if (!device) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_) return;
  // A device that reprograms later stays plugged and keeps answering until the scheduled
  // Reprogram; otherwise it is unplugged now.
  if (departure.reprogramAfter) {
    scheduled_.push_back(ScheduledChange{clock_.Now() + *departure.reprogramAfter, device, true});
  } else {
    DepartLocked(device, departure);
  }
  changed_.NotifyAll();
}

void SimulatedHidSystem::DepartLocked(const std::shared_ptr<SimulatedDevice>& device,
                                      const SimulatedDeparture& departure) {
  if (Slot* slot = FindSlot(device.get()); slot && slot->plugged) UnplugLocked(*slot);
  // Without powerOnAfter the device stays away until Plug is called again.
  if (departure.powerOnAfter) {
    scheduled_.push_back(ScheduledChange{clock_.Now() + *departure.powerOnAfter, device});
  }
}

void SimulatedHidSystem::RunEvents() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // Queued events go first, then changes that are due; only when neither is left does the thread
    // wait.
    if (!events_.empty()) {
      const HidEvent event = std::move(events_.front());
      events_.pop_front();
      delivery_.DeliverLocked(lock, event);  // dropped while nobody listens
      continue;
    }
    auto due = std::min_element(scheduled_.begin(), scheduled_.end(),
                                [](const auto& a, const auto& b) { return a.at < b.at; });
    if (due != scheduled_.end() && due->at <= clock_.Now()) {
      const ScheduledChange change = *due;
      scheduled_.erase(due);
      if (change.reprogram) {
        // The departure Reprogram returns is applied directly, still under the system mutex.
        DepartLocked(change.device, change.device->Reprogram());
        continue;
      }
      Slot* slot = FindSlot(change.device.get());
      // A slot that was plugged again in the meantime, for example by Plug before the restart
      // time, is left as it is.
      if (slot && !slot->plugged) {
        slot->device->PowerOn();
        PlugLocked(*slot);
      }
      continue;
    }
    std::optional<Millis> deadline;
    if (due != scheduled_.end()) deadline = due->at;
    // With nothing scheduled there is no deadline: the thread sleeps until changed_ is notified.
    changed_.WaitUntil(lock, deadline);
  }
}

}  // namespace platform
