#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Every feature report the devices speak is 65 bytes on report id 0 (byte 0).
constexpr std::size_t kFeatureReportSize = 65;
using FeatureReport = std::array<std::uint8_t, kFeatureReportSize>;

// One HID interface present on the machine.
struct HidInterfaceInfo {
  // Names the interface and carries its ids the way the device tests expect them, lower-case
  // hex: "...vid_2d9b&pid_0074&mi_02...". The same interface gives the same path on arrival and
  // on removal.
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  int interfaceNumber = -1;  // -1 when the interface has no USB interface (Bluetooth, virtual)
  std::uint16_t inputReportLength = 0;
  std::uint16_t outputReportLength = 0;
  std::uint16_t featureReportLength = 0;
  // The USB device's serial number, printable ASCII only; empty when it has none (or is not a USB
  // device). It tells two devices of one kind apart wherever they are plugged in.
  std::string serial;
};

// An opened HID interface. Calls block until the transfer is done.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // Both return 0 on success, otherwise the operating system's error code (an errno value).
  virtual int SetFeature(const FeatureReport& report) = 0;
  virtual int GetFeature(FeatureReport& report) = 0;
};

// Another process that has an interface open.
struct HidInterfaceHolder {
  int pid = 0;
  std::string program;  // its command name, printable characters only

  bool operator==(const HidInterfaceHolder&) const = default;
};

enum class HidEventKind { Arrival, Removal };

struct HidEvent {
  HidEventKind kind;
  std::string path;  // as HidInterfaceInfo::path
};

// The machine's HID interfaces: listing, opening and hotplug events.
class HidSystem {
 public:
  virtual ~HidSystem() = default;

  virtual std::vector<HidInterfaceInfo> ListInterfaces() = 0;

  // Opens the interface at `path` for reading and/or writing (neither: for its description
  // only). On failure returns null and sets `error` to the operating system's error code.
  virtual std::unique_ptr<HidDevice> Open(const std::string& path, bool read, bool write, int& error) = 0;

  // The processes other than this one that have the interface at `path` open, as far as this
  // user may see them; none where the backend cannot tell. Another program's reports can come
  // between the updater's, so the user is told about it before a transfer.
  virtual std::vector<HidInterfaceHolder> OtherHolders(const std::string& path) {
    static_cast<void>(path);
    return {};
  }

  // Arrival and removal events are passed to `handler` on a thread of the backend, one at a time
  // and in the order they happened. The handler may call into this system, this function
  // included. Setting a new handler replaces the old one; an empty function stops delivery, and
  // events that come while no handler is set may be lost.
  //
  // After this returns, the old handler is no longer running and will not be called again: the
  // call waits for a delivery in progress to end, so that what the old handler does (clearing
  // itself, say) cannot land after the new one is set. The exception is a call from inside the
  // handler, which cannot wait for itself: it returns at once, and the handler that made it runs
  // on until it returns, but is not called again. (HidEventDelivery keeps this contract for the
  // backends.)
  virtual void SetEventHandler(std::function<void(const HidEvent&)> handler) = 0;

  // Whether removals reach the event handler on this machine: a device that restarts can be seen
  // to go. Where they cannot, the wait for a device to leave is cut short.
  virtual bool ReportsRemovals() { return false; }
};

}  // namespace platform
