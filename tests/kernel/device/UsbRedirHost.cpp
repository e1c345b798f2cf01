#include "UsbRedirHost.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/io/Warning.h"

namespace usbdevice {
namespace {

// A reprogramming device finishes the transfer that delivered its last acknowledgement before
// it drops off the bus.
constexpr platform::Millis kFinishBeforeDepartureMs = 20;
constexpr platform::Millis kConnectRetryMs = 50;
constexpr platform::Millis kAcknowledgementPollMs = 10;
constexpr std::uint8_t kFirstInEndpoint = 16;  // ep_info lists OUT endpoints 0-15, then IN 0-15

UsbRedirHost* Self(void* priv) { return static_cast<UsbRedirHost*>(priv); }

}  // namespace

std::unique_ptr<UsbRedirHost> UsbRedirHost::Connect(const std::string& socketPath, platform::Millis waitMs,
                                                    EmulatedUsbDevice& device, platform::Clock& clock,
                                                    std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) {
    error = "socket path too long: " + socketPath;
    return nullptr;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

  const platform::Millis deadline = clock.Now() + waitMs;
  for (;;) {
    platform::FileDescriptor fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!fd.Valid()) {
      error = std::string("socket: ") + std::strerror(errno);
      return nullptr;
    }
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      // The parser reads until a read would block, so the socket must not block.
      if (::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK) != 0) {
        error = std::string("fcntl O_NONBLOCK: ") + std::strerror(errno);
        return nullptr;
      }
      return std::unique_ptr<UsbRedirHost>(new UsbRedirHost(std::move(fd), device, clock));
    }
    const int failure = errno;
    if ((failure != ENOENT && failure != ECONNREFUSED) || clock.Now() >= deadline) {
      error = "connect " + socketPath + ": " + std::strerror(failure);
      return nullptr;
    }
    clock.SleepFor(kConnectRetryMs);
  }
}

UsbRedirHost::UsbRedirHost(platform::FileDescriptor socket, EmulatedUsbDevice& device, platform::Clock& clock)
    : socket_(std::move(socket)), device_(device), clock_(clock), startMs_(clock.Now()) {
  parser_ = usbredirparser_create();
  parser_->priv = this;
  parser_->log_func = &Log;
  parser_->read_func = &Read;
  parser_->write_func = &Write;
  parser_->hello_func = &OnHello;
  parser_->reset_func = &OnReset;
  parser_->set_configuration_func = &OnSetConfiguration;
  parser_->get_configuration_func = &OnGetConfiguration;
  parser_->set_alt_setting_func = &OnSetAltSetting;
  parser_->get_alt_setting_func = &OnGetAltSetting;
  parser_->start_interrupt_receiving_func = &OnStartInterruptReceiving;
  parser_->stop_interrupt_receiving_func = &OnStopInterruptReceiving;
  parser_->cancel_data_packet_func = &OnCancel;
  parser_->device_disconnect_ack_func = &OnDisconnectAcknowledged;
  parser_->control_packet_func = &OnControl;
  parser_->bulk_packet_func = &OnBulk;
  parser_->interrupt_packet_func = &OnInterrupt;

  // QEMU's xHCI wants the endpoints' packet sizes, 64-bit ids and 32-bit bulk lengths (the device
  // has no bulk endpoint, so the last costs nothing).
  std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_device_disconnect_ack);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
  usbredirparser_init(parser_, "rirud-uvariza kernel rig device", caps, USB_REDIR_CAPS_SIZE,
                      usbredirparser_fl_usb_host);
}

UsbRedirHost::~UsbRedirHost() { usbredirparser_destroy(parser_); }

bool UsbRedirHost::WantsWrite() const { return !closed_ && usbredirparser_has_data_to_write(parser_) > 0; }

bool UsbRedirHost::OnReadable() {
  const int result = usbredirparser_do_read(parser_);
  if (result == usbredirparser_read_parse_error) Note("a packet from the guest side could not be parsed");
  if (result == usbredirparser_read_io_error) closed_ = true;
  return OnWritable() && !closed_;
}

bool UsbRedirHost::OnWritable() {
  if (!closed_ && usbredirparser_has_data_to_write(parser_) > 0 &&
      usbredirparser_do_write(parser_) == usbredirparser_write_io_error) {
    closed_ = true;
  }
  return !closed_;
}

std::optional<platform::Millis> UsbRedirHost::OnTime() {
  const platform::Millis now = clock_.Now();
  if (departAt_ && now >= *departAt_) {
    departAt_.reset();
    Unplug(*std::exchange(departure_, std::nullopt));
  }
  if (powerOnAt_ && now >= *powerOnAt_ && !awaitingDisconnectAck_) {
    powerOnAt_.reset();
    device_.PowerOn();
    Plug();
  }
  OnWritable();
  // A power-on that waits for the guest side to acknowledge the departure is looked at again
  // shortly, not in a busy loop.
  std::optional<platform::Millis> powerOn = powerOnAt_;
  if (powerOn && awaitingDisconnectAck_) powerOn = std::max(*powerOn, now + kAcknowledgementPollMs);
  std::optional<platform::Millis> next;
  for (const auto& due : {departAt_, powerOn}) {
    if (due) next = next ? std::min(*next, *due) : *due;
  }
  return next;
}

int UsbRedirHost::Read(void* priv, std::uint8_t* data, int count) {
  UsbRedirHost* self = Self(priv);
  for (;;) {
    const ssize_t n = ::read(self->socket_.Get(), data, static_cast<std::size_t>(count));
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n < 0) self->Note(std::string("read: ") + std::strerror(errno));
    self->closed_ = true;  // end of file: the virtual machine let go of the device
    return -1;
  }
}

int UsbRedirHost::Write(void* priv, std::uint8_t* data, int count) {
  UsbRedirHost* self = Self(priv);
  for (;;) {
    const ssize_t n = ::send(self->socket_.Get(), data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    self->Note(std::string("send: ") + std::strerror(errno));
    self->closed_ = true;
    return -1;
  }
}

void UsbRedirHost::Log(void* priv, int level, const char* message) {
  if (level <= usbredirparser_warning) Self(priv)->Note(std::string("usbredirparser: ") + message);
}

void UsbRedirHost::OnHello(void* priv, usb_redir_hello_header* hello) {
  UsbRedirHost* self = Self(priv);
  self->Note(std::string("hello from ") + hello->version);
  self->Plug();
}

void UsbRedirHost::OnReset(void* priv) { Self(priv)->Note("port reset"); }

void UsbRedirHost::OnSetConfiguration(void* priv, std::uint64_t id, usb_redir_set_configuration_header* request) {
  UsbRedirHost* self = Self(priv);
  usb_redir_configuration_status_header status{};
  status.configuration = request->configuration;
  status.status = request->configuration == kConfigurationValue ? usb_redir_success : usb_redir_inval;
  // The guest must know the endpoints of the configuration before it is told it is active.
  if (status.status == usb_redir_success) self->DescribeEndpointsAndInterfaces();
  usbredirparser_send_configuration_status(self->parser_, id, &status);
}

void UsbRedirHost::OnGetConfiguration(void* priv, std::uint64_t id) {
  usb_redir_configuration_status_header status{};
  status.status = usb_redir_success;
  status.configuration = kConfigurationValue;
  usbredirparser_send_configuration_status(Self(priv)->parser_, id, &status);
}

void UsbRedirHost::OnSetAltSetting(void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* request) {
  UsbRedirHost* self = Self(priv);
  usb_redir_alt_setting_status_header status{};
  status.interface = request->interface;
  status.alt = request->alt;
  status.status = request->alt == 0 ? usb_redir_success : usb_redir_inval;  // one setting per interface
  if (status.status == usb_redir_success) self->DescribeEndpointsAndInterfaces();
  usbredirparser_send_alt_setting_status(self->parser_, id, &status);
}

void UsbRedirHost::OnGetAltSetting(void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* request) {
  usb_redir_alt_setting_status_header status{};
  status.status = usb_redir_success;
  status.interface = request->interface;
  usbredirparser_send_alt_setting_status(Self(priv)->parser_, id, &status);
}

// The device has nothing to report on its interrupt endpoints (nobody presses its keys), so
// starting and stopping to receive from them always works.
void UsbRedirHost::AcceptInterruptReceiving(std::uint64_t id, std::uint8_t endpoint) {
  usb_redir_interrupt_receiving_status_header status{};
  status.status = usb_redir_success;
  status.endpoint = endpoint;
  usbredirparser_send_interrupt_receiving_status(parser_, id, &status);
}

void UsbRedirHost::OnStartInterruptReceiving(void* priv, std::uint64_t id,
                                             usb_redir_start_interrupt_receiving_header* request) {
  Self(priv)->AcceptInterruptReceiving(id, request->endpoint);
}

void UsbRedirHost::OnStopInterruptReceiving(void* priv, std::uint64_t id,
                                            usb_redir_stop_interrupt_receiving_header* request) {
  Self(priv)->AcceptInterruptReceiving(id, request->endpoint);
}

// The guest side gave up on a transfer (its kernel timed out): a held one is answered as
// cancelled, as a real host controller would after the host cancelled it.
void UsbRedirHost::OnCancel(void* priv, std::uint64_t id) {
  UsbRedirHost* self = Self(priv);
  const auto held = self->held_.find(id);
  if (held == self->held_.end()) return;
  usb_redir_control_packet_header header = held->second;
  self->held_.erase(held);
  header.status = usb_redir_cancelled;
  header.length = 0;
  usbredirparser_send_control_packet(self->parser_, id, &header, nullptr, 0);
}

void UsbRedirHost::OnDisconnectAcknowledged(void* priv) { Self(priv)->awaitingDisconnectAck_ = false; }

void UsbRedirHost::OnControl(void* priv, std::uint64_t id, usb_redir_control_packet_header* header, std::uint8_t* data,
                             int length) {
  UsbRedirHost* self = Self(priv);
  const usb_redir_control_packet_header request = *header;
  std::vector<std::uint8_t> out(data, data + std::max(length, 0));
  usbredirparser_free_packet_data(self->parser_, data);

  if (!self->present_) {
    ++self->controlWhileAway_;
    usb_redir_control_packet_header reply = request;
    reply.status = usb_redir_ioerror;
    reply.length = 0;
    usbredirparser_send_control_packet(self->parser_, id, &reply, nullptr, 0);
    return;
  }
  const SetupPacket setup{request.requesttype, request.request, request.value, request.index, request.length};
  const ControlAnswer answer = self->device_.Control(setup, out);
  self->Answer(id, request, answer);

  if (auto departure = self->device_.TakeDeparture()) {
    if (answer.outcome == ControlOutcome::Gone) {
      self->Unplug(*departure);  // pulled out in the middle of the transfer
    } else {
      self->departure_ = departure;
      self->departAt_ = self->clock_.Now() + kFinishBeforeDepartureMs;
    }
  }
}

void UsbRedirHost::Answer(std::uint64_t id, usb_redir_control_packet_header header, const ControlAnswer& answer) {
  switch (answer.outcome) {
    case ControlOutcome::Answered: {
      header.status = usb_redir_success;
      const bool in = (header.endpoint & 0x80) != 0;
      if (in) {
        header.length = static_cast<std::uint16_t>(answer.data.size());
        std::vector<std::uint8_t> data = answer.data;
        usbredirparser_send_control_packet(parser_, id, &header, data.data(), static_cast<int>(data.size()));
      } else {
        usbredirparser_send_control_packet(parser_, id, &header, nullptr, 0);
      }
      return;
    }
    case ControlOutcome::Stalled:
      header.status = usb_redir_stall;
      header.length = 0;
      usbredirparser_send_control_packet(parser_, id, &header, nullptr, 0);
      return;
    case ControlOutcome::Held: held_[id] = header; return;
    case ControlOutcome::Gone: return;
  }
}

void UsbRedirHost::OnBulk(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* header, std::uint8_t* data, int) {
  UsbRedirHost* self = Self(priv);
  usbredirparser_free_packet_data(self->parser_, data);
  usb_redir_bulk_packet_header reply = *header;
  reply.status = usb_redir_inval;  // the device has no bulk endpoints
  reply.length = 0;
  reply.length_high = 0;
  usbredirparser_send_bulk_packet(self->parser_, id, &reply, nullptr, 0);
}

void UsbRedirHost::OnInterrupt(void* priv, std::uint64_t id, usb_redir_interrupt_packet_header* header,
                               std::uint8_t* data, int) {
  UsbRedirHost* self = Self(priv);
  usbredirparser_free_packet_data(self->parser_, data);
  usb_redir_interrupt_packet_header reply = *header;
  reply.status = usb_redir_inval;  // its interrupt endpoints are all IN
  reply.length = 0;
  usbredirparser_send_interrupt_packet(self->parser_, id, &reply, nullptr, 0);
}

void UsbRedirHost::DescribeEndpointsAndInterfaces() {
  const UsbDeviceShape shape = device_.Shape();
  usb_redir_ep_info_header endpoints{};
  std::fill(std::begin(endpoints.type), std::end(endpoints.type), usb_redir_type_invalid);
  endpoints.type[0] = usb_redir_type_control;
  endpoints.type[kFirstInEndpoint] = usb_redir_type_control;
  endpoints.max_packet_size[0] = kMaxControlPacket;
  endpoints.max_packet_size[kFirstInEndpoint] = kMaxControlPacket;
  usb_redir_interface_info_header interfaces{};
  interfaces.interface_count = static_cast<std::uint32_t>(shape.interfaces.size());
  for (std::size_t number = 0; number < shape.interfaces.size(); ++number) {
    const UsbInterfaceShape& interface = shape.interfaces[number];
    const std::size_t slot = kFirstInEndpoint + (EndpointOf(static_cast<int>(number)) & 0x0F);
    endpoints.type[slot] = usb_redir_type_interrupt;
    endpoints.interval[slot] = interface.interval;
    endpoints.interface[slot] = static_cast<std::uint8_t>(number);
    endpoints.max_packet_size[slot] = interface.maxPacketSize;
    interfaces.interface[number] = static_cast<std::uint8_t>(number);
    interfaces.interface_class[number] = 3;
    interfaces.interface_subclass[number] = interface.subclass;
    interfaces.interface_protocol[number] = interface.protocol;
  }
  usbredirparser_send_ep_info(parser_, &endpoints);
  usbredirparser_send_interface_info(parser_, &interfaces);
}

void UsbRedirHost::Plug() {
  // The guest side must know the endpoints and interfaces before it hears of the device.
  DescribeEndpointsAndInterfaces();
  const UsbDeviceShape shape = device_.Shape();
  usb_redir_device_connect_header connect{};
  connect.speed = usb_redir_speed_full;
  connect.vendor_id = shape.vendorId;
  connect.product_id = shape.productId;
  connect.device_version_bcd = shape.deviceRelease;
  usbredirparser_send_device_connect(parser_, &connect);
  present_ = true;
  ++connects_;
  char text[64];
  std::snprintf(text, sizeof text, "plugged in as %04x:%04x", shape.vendorId, shape.productId);
  Note(text);
}

void UsbRedirHost::Unplug(const platform::SimulatedDeparture& departure) {
  usbredirparser_send_device_disconnect(parser_);
  present_ = false;
  ++disconnects_;
  held_.clear();
  awaitingDisconnectAck_ = usbredirparser_peer_has_cap(parser_, usb_redir_cap_device_disconnect_ack) != 0;
  if (departure.powerOnAfter) powerOnAt_ = clock_.Now() + *departure.powerOnAfter;
  Note(departure.powerOnAfter ? "unplugged; back in " + std::to_string(*departure.powerOnAfter) + " ms"
                              : std::string("unplugged for good"));
}

void UsbRedirHost::Note(const std::string& text) const {
  std::fprintf(stderr, "%8.3f %s\n", static_cast<double>(clock_.Now() - startMs_) / 1000.0, text.c_str());
}

}  // namespace usbdevice
