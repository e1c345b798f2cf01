#include "UsbDescriptors.h"

#include "tests/support/HidReportDescriptors.h"

namespace usbdevice {
namespace {

constexpr std::uint8_t kInterfaceType = 4;
constexpr std::uint8_t kEndpointType = 5;
constexpr std::uint8_t kHidClass = 3;
constexpr std::uint8_t kInterruptTransfer = 3;
constexpr std::uint16_t kUsbRelease = 0x0200;
constexpr std::uint16_t kHidRelease = 0x0111;
constexpr std::uint16_t kUsEnglish = 0x0409;
constexpr std::size_t kHidDescriptorLength = 9;

void PutWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

UsbDeviceShape CommonShape(std::uint16_t productId, std::uint16_t deviceRelease, const std::string& serialNumber) {
  UsbDeviceShape shape;
  shape.vendorId = 0x2D9B;
  shape.productId = productId;
  shape.deviceRelease = deviceRelease;
  shape.manufacturer = "Vorlan";
  shape.serialNumber = serialNumber;
  shape.interfaces[1] = {0, 0, testsupport::ExtraKeysDescriptor(), 8, 1};
  shape.interfaces[2] = {0, 0, testsupport::ProtocolInterfaceDescriptor(), 64, 1};
  return shape;
}

// ASCII text as a USB string descriptor (UTF-16LE).
std::vector<std::uint8_t> Utf16String(const std::string& text) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(2 + 2 * text.size()), kStringDescriptorType};
  for (char c : text) PutWord(out, static_cast<std::uint8_t>(c));
  return out;
}

}  // namespace

UsbDeviceShape KeyboardShape(std::uint16_t productId, std::uint16_t deviceRelease, const std::string& serialNumber) {
  UsbDeviceShape shape = CommonShape(productId, deviceRelease, serialNumber);
  shape.product = "KORVEX 6.0 Keyboard";
  shape.interfaces[0] = {1, 1, testsupport::BootKeyboardDescriptor(), 8, 1};
  return shape;
}

UsbDeviceShape MouseShape(std::uint16_t productId, std::uint16_t deviceRelease, const std::string& serialNumber) {
  UsbDeviceShape shape = CommonShape(productId, deviceRelease, serialNumber);
  shape.product = "KORVEX 6.0 Mouse";
  shape.interfaces[0] = {1, 2, testsupport::BootMouseDescriptor(), 8, 1};
  return shape;
}

std::vector<std::uint8_t> DeviceDescriptor(const UsbDeviceShape& shape) {
  std::vector<std::uint8_t> out{18, kDeviceDescriptorType};
  PutWord(out, kUsbRelease);
  out.insert(out.end(), {0, 0, 0, kMaxControlPacket});  // class, subclass, protocol by interface
  PutWord(out, shape.vendorId);
  PutWord(out, shape.productId);
  PutWord(out, shape.deviceRelease);
  out.insert(out.end(), {1, 2, 3, 1});  // manufacturer, product, serial strings; one configuration
  return out;
}

std::vector<std::uint8_t> HidDescriptor(const UsbInterfaceShape& interface) {
  std::vector<std::uint8_t> out{kHidDescriptorLength, kHidDescriptorType};
  PutWord(out, kHidRelease);
  out.insert(out.end(), {0, 1, kReportDescriptorType});  // no country, one report descriptor
  PutWord(out, static_cast<std::uint16_t>(interface.reportDescriptor.size()));
  return out;
}

std::vector<std::uint8_t> ConfigurationDescriptor(const UsbDeviceShape& shape) {
  std::vector<std::uint8_t> out{9,
                                kConfigurationDescriptorType,
                                0,
                                0,
                                static_cast<std::uint8_t>(shape.interfaces.size()),
                                kConfigurationValue,
                                0,
                                0xA0,
                                50};  // bus powered, remote wake-up, 100 mA
  for (std::size_t number = 0; number < shape.interfaces.size(); ++number) {
    const UsbInterfaceShape& interface = shape.interfaces[number];
    out.insert(out.end(), {9, kInterfaceType, static_cast<std::uint8_t>(number), 0, 1, kHidClass, interface.subclass,
                           interface.protocol, 0});
    const std::vector<std::uint8_t> hid = HidDescriptor(interface);
    out.insert(out.end(), hid.begin(), hid.end());
    out.insert(out.end(), {7, kEndpointType, EndpointOf(static_cast<int>(number)), kInterruptTransfer});
    PutWord(out, interface.maxPacketSize);
    out.push_back(interface.interval);
  }
  const auto total = static_cast<std::uint16_t>(out.size());
  out[2] = static_cast<std::uint8_t>(total & 0xFF);
  out[3] = static_cast<std::uint8_t>(total >> 8);
  return out;
}

std::optional<std::vector<std::uint8_t>> StringDescriptor(const UsbDeviceShape& shape, std::uint8_t index) {
  switch (index) {
    case 0: {
      std::vector<std::uint8_t> out{4, kStringDescriptorType};
      PutWord(out, kUsEnglish);
      return out;
    }
    case 1: return Utf16String(shape.manufacturer);
    case 2: return Utf16String(shape.product);
    case 3: return Utf16String(shape.serialNumber);
    default: return std::nullopt;
  }
}

}  // namespace usbdevice
