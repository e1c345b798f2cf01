#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a supported keyboard or mouse tells the USB host about itself: a full-speed composite
// device with one configuration of three HID interfaces, each with an interrupt IN endpoint
// (0x81, 0x82, 0x83). Interface 0 is the boot keyboard or boot mouse, interface 1 the extra keys,
// interface 2 the firmware-update protocol with its 64-byte feature report.
namespace usbdevice {

struct UsbInterfaceShape {
  std::uint8_t subclass = 0;  // 1: boot interface
  std::uint8_t protocol = 0;  // with subclass 1: 1 keyboard, 2 mouse
  std::vector<std::uint8_t> reportDescriptor;
  std::uint16_t maxPacketSize = 8;  // of its interrupt IN endpoint
  std::uint8_t interval = 1;        // of its interrupt IN endpoint, in frames (ms)
};

struct UsbDeviceShape {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t deviceRelease = 0;  // bcdDevice
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
  std::array<UsbInterfaceShape, 3> interfaces;
};

// Descriptor types, as GET_DESCRIPTOR names them in the high byte of wValue.
constexpr std::uint8_t kDeviceDescriptorType = 1;
constexpr std::uint8_t kConfigurationDescriptorType = 2;
constexpr std::uint8_t kStringDescriptorType = 3;
constexpr std::uint8_t kHidDescriptorType = 0x21;
constexpr std::uint8_t kReportDescriptorType = 0x22;

constexpr std::uint8_t kMaxControlPacket = 64;  // bMaxPacketSize0
constexpr std::uint8_t kConfigurationValue = 1;

// The interrupt IN endpoint address of an interface: 0x81 for interface 0, and so on.
constexpr std::uint8_t EndpointOf(int interfaceNumber) { return static_cast<std::uint8_t>(0x81 + interfaceNumber); }

UsbDeviceShape KeyboardShape(std::uint16_t productId, std::uint16_t deviceRelease, const std::string& serialNumber);
UsbDeviceShape MouseShape(std::uint16_t productId, std::uint16_t deviceRelease, const std::string& serialNumber);

std::vector<std::uint8_t> DeviceDescriptor(const UsbDeviceShape& shape);
// The configuration descriptor with its interface, HID and endpoint descriptors.
std::vector<std::uint8_t> ConfigurationDescriptor(const UsbDeviceShape& shape);
std::vector<std::uint8_t> HidDescriptor(const UsbInterfaceShape& interface);
// String 0 is the list of languages (US English); 1, 2 and 3 are the manufacturer, product and
// serial number. Empty for any other index.
std::optional<std::vector<std::uint8_t>> StringDescriptor(const UsbDeviceShape& shape, std::uint8_t index);

}  // namespace usbdevice
