#pragma once

#include <usbredirparser.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "EmulatedUsbDevice.h"
#include "platform/Clock.h"
#include "platform/io/FileDescriptor.h"

namespace usbdevice {

// The usb-host end of a USB redirection connection: it plugs an EmulatedUsbDevice into the
// virtual machine at the other end (QEMU's usb-redir device, listening on a Unix socket) and
// carries its control transfers. The device leaves and comes back on the same connection, as a
// real device behind a redirecting host would.
//
// Single-threaded: the caller polls Fd() and calls OnReadable, OnWritable and OnTime.
class UsbRedirHost {
 public:
  // Connects to `socketPath`, waiting up to `waitMs` for the socket to take connections. On
  // failure returns null and sets `error`.
  static std::unique_ptr<UsbRedirHost> Connect(const std::string& socketPath, platform::Millis waitMs,
                                               EmulatedUsbDevice& device, platform::Clock& clock, std::string& error);
  ~UsbRedirHost();
  UsbRedirHost(const UsbRedirHost&) = delete;
  UsbRedirHost& operator=(const UsbRedirHost&) = delete;

  int Fd() const { return socket_.Get(); }
  bool WantsWrite() const;
  // Both return false once the connection is gone.
  bool OnReadable();
  bool OnWritable();
  // Runs what is due (a departure, a power-on) and returns when something is due next.
  std::optional<platform::Millis> OnTime();

  int Connects() const { return connects_; }
  int Disconnects() const { return disconnects_; }
  int ControlWhileAway() const { return controlWhileAway_; }

 private:
  UsbRedirHost(platform::FileDescriptor socket, EmulatedUsbDevice& device, platform::Clock& clock);

  // Parser callbacks, with `priv` the host.
  static int Read(void* priv, std::uint8_t* data, int count);
  static int Write(void* priv, std::uint8_t* data, int count);
  static void Log(void* priv, int level, const char* message);
  static void OnHello(void* priv, usb_redir_hello_header* hello);
  static void OnReset(void* priv);
  static void OnSetConfiguration(void* priv, std::uint64_t id, usb_redir_set_configuration_header* request);
  static void OnGetConfiguration(void* priv, std::uint64_t id);
  static void OnSetAltSetting(void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* request);
  static void OnGetAltSetting(void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* request);
  static void OnStartInterruptReceiving(void* priv, std::uint64_t id,
                                        usb_redir_start_interrupt_receiving_header* request);
  static void OnStopInterruptReceiving(void* priv, std::uint64_t id,
                                       usb_redir_stop_interrupt_receiving_header* request);
  static void OnCancel(void* priv, std::uint64_t id);
  static void OnDisconnectAcknowledged(void* priv);
  static void OnControl(void* priv, std::uint64_t id, usb_redir_control_packet_header* header, std::uint8_t* data,
                        int length);
  static void OnBulk(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* header, std::uint8_t* data,
                     int length);
  static void OnInterrupt(void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* header, std::uint8_t* data,
                          int length);

  void AcceptInterruptReceiving(std::uint64_t id, std::uint8_t endpoint);
  void Plug();
  void Unplug(const platform::SimulatedDeparture& departure);
  void DescribeEndpointsAndInterfaces();
  void Answer(std::uint64_t id, usb_redir_control_packet_header header, const ControlAnswer& answer);
  void Note(const std::string& text) const;

  platform::FileDescriptor socket_;
  EmulatedUsbDevice& device_;
  platform::Clock& clock_;
  const platform::Millis startMs_;
  usbredirparser* parser_ = nullptr;
  bool closed_ = false;

  bool present_ = false;
  bool awaitingDisconnectAck_ = false;
  std::optional<platform::Millis> departAt_;  // a reprogrammed device finishes its transfer first
  std::optional<platform::SimulatedDeparture> departure_;
  std::optional<platform::Millis> powerOnAt_;
  std::map<std::uint64_t, usb_redir_control_packet_header> held_;  // control transfers left unanswered

  int connects_ = 0;
  int disconnects_ = 0;
  int controlWhileAway_ = 0;
};

}  // namespace usbdevice
