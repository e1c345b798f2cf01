#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "UsbDescriptors.h"
#include "platform/sim/SimulatedDevice.h"

namespace usbdevice {

// The eight bytes that open a USB control transfer.
struct SetupPacket {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
};

enum class ControlOutcome {
  Answered,  // data (IN) or the count taken (OUT) is in ControlAnswer
  Stalled,   // the device answers with a STALL handshake
  Held,      // the device does not answer at all: the host times out
  Gone,      // the device left in the middle of the transfer
};

struct ControlAnswer {
  ControlOutcome outcome = ControlOutcome::Stalled;
  std::vector<std::uint8_t> data;  // IN: what the device returns
};

// Faults of the USB link itself, on top of the protocol faults of the simulated device.
struct LinkFaults {
  // From the SET_REPORT that carries this block on, no control transfer is answered.
  int holdAtBlock = -1;
  // The first SET_REPORT that carries this block gets a STALL handshake instead of being taken.
  int stallSetReportAtBlock = -1;
};

struct DeviceSettings {
  platform::SimulatedDeviceConfig device;
  std::string serialNumber = "RIG-0001";
  LinkFaults link;
};

// A supported keyboard or mouse as it answers on the USB wire: standard and HID class requests on
// its default control pipe, with the feature reports of interface 2 served by the project's
// simulated device model. Every public member is thread-safe.
class EmulatedUsbDevice {
 public:
  explicit EmulatedUsbDevice(const DeviceSettings& settings);
  EmulatedUsbDevice(const EmulatedUsbDevice&) = delete;
  EmulatedUsbDevice& operator=(const EmulatedUsbDevice&) = delete;

  // What the device presents now: a restarted device may come back with another product id.
  UsbDeviceShape Shape() const;

  ControlAnswer Control(const SetupPacket& setup, std::span<const std::uint8_t> data);

  // The departure the last transfer caused, if any: the device reprogrammed (and says when to
  // power it on again) or was pulled out.
  std::optional<platform::SimulatedDeparture> TakeDeparture();
  void PowerOn();

  // What the device saw, as one JSON object (see the rig's README).
  std::string ReportJson(int connects, int disconnects, int controlWhileAway) const;

 private:
  ControlAnswer Standard(const SetupPacket& setup);
  ControlAnswer Class(const SetupPacket& setup, std::span<const std::uint8_t> data);
  ControlAnswer SetProtocolReport(const SetupPacket& setup, std::span<const std::uint8_t> data);
  ControlAnswer GetProtocolReport(const SetupPacket& setup);
  void Log(std::string entry);

  const DeviceSettings settings_;
  platform::SimulatedDevice device_;

  mutable std::mutex mutex_;
  std::optional<platform::SimulatedDeparture> departure_;
  bool holding_ = false;  // a held transfer hangs every later one
  bool stalledOnce_ = false;
  std::vector<std::string> transfers_;  // the protocol interface's feature reports, as JSON objects
  int otherFeatureReports_ = 0;         // feature reports on interfaces 0 and 1
  int outputReports_ = 0;               // keyboard LEDs
  int held_ = 0;
};

}  // namespace usbdevice
