#include "EmulatedUsbDevice.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "ExpectedImage.h"
#include "hid/ReportFrame.h"
#include "platform/text/JsonLine.h"

namespace usbdevice {
namespace {

constexpr std::uint8_t kDirectionIn = 0x80;
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeClass = 0x20;
constexpr std::uint8_t kRecipientMask = 0x1F;
constexpr std::uint8_t kRecipientInterface = 0x01;

// Standard requests.
constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kClearFeature = 1;
constexpr std::uint8_t kSetFeature = 3;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kGetConfiguration = 8;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr std::uint8_t kGetInterface = 10;
constexpr std::uint8_t kSetInterface = 11;

// HID class requests and report types.
constexpr std::uint8_t kGetReport = 1;
constexpr std::uint8_t kGetIdle = 2;
constexpr std::uint8_t kGetProtocol = 3;
constexpr std::uint8_t kSetReport = 9;
constexpr std::uint8_t kSetIdle = 0x0A;
constexpr std::uint8_t kSetProtocol = 0x0B;
constexpr std::uint8_t kOutputReport = 2;
constexpr std::uint8_t kFeatureReport = 3;

constexpr int kProtocolInterface = platform::SimulatedDevice::kProtocolInterface;
using frame::kCode;
using frame::kPayload;
using frame::kSequence;

ControlAnswer Stall() { return {ControlOutcome::Stalled, {}}; }
ControlAnswer Take() { return {ControlOutcome::Answered, {}}; }

// IN data is cut to what the host asked for.
ControlAnswer Give(std::vector<std::uint8_t> data, std::uint16_t length) {
  if (data.size() > length) data.resize(length);
  return {ControlOutcome::Answered, std::move(data)};
}

int BlockOf(const platform::FeatureReport& frame) {
  if (frame[kCode] != CmdWriteBlock) return -1;
  return frame[kPayload] | (frame[kPayload + 1] << 8);
}

}  // namespace

EmulatedUsbDevice::EmulatedUsbDevice(const DeviceSettings& settings) : settings_(settings), device_(settings.device) {
  device_.SetDepartureHandler([this](const platform::SimulatedDeparture& departure) {
    std::lock_guard lock(mutex_);
    departure_ = departure;
  });
}

UsbDeviceShape EmulatedUsbDevice::Shape() const {
  const platform::FirmwareVersion version = device_.Version();
  const auto release = static_cast<std::uint16_t>((version[0] << 8) | version[1]);
  return device_.Group() == platform::DeviceGroup::A
             ? KeyboardShape(device_.ProductId(), release, settings_.serialNumber)
             : MouseShape(device_.ProductId(), release, settings_.serialNumber);
}

ControlAnswer EmulatedUsbDevice::Control(const SetupPacket& setup, std::span<const std::uint8_t> data) {
  {
    std::lock_guard lock(mutex_);
    if (holding_) {
      ++held_;
      return {ControlOutcome::Held, {}};
    }
  }
  switch (setup.requestType & kTypeMask) {
    case kTypeStandard: return Standard(setup);
    case kTypeClass: return Class(setup, data);
    default: return Stall();
  }
}

ControlAnswer EmulatedUsbDevice::Standard(const SetupPacket& setup) {
  const UsbDeviceShape shape = Shape();
  const bool toInterface = (setup.requestType & kRecipientMask) == kRecipientInterface;
  switch (setup.request) {
    case kGetStatus: return Give({0, 0}, setup.length);
    case kClearFeature:
    case kSetFeature:
    case kSetConfiguration:
    case kSetInterface: return Take();
    case kGetConfiguration: return Give({kConfigurationValue}, setup.length);
    case kGetInterface: return Give({0}, setup.length);
    case kGetDescriptor: break;
    default: return Stall();
  }
  const std::uint8_t type = setup.value >> 8;
  const std::uint8_t index = setup.value & 0xFF;
  if (toInterface) {
    if (setup.index >= shape.interfaces.size()) return Stall();
    const UsbInterfaceShape& interface = shape.interfaces[setup.index];
    if (type == kReportDescriptorType) return Give(interface.reportDescriptor, setup.length);
    if (type == kHidDescriptorType) return Give(HidDescriptor(interface), setup.length);
    return Stall();
  }
  switch (type) {
    case kDeviceDescriptorType: return Give(DeviceDescriptor(shape), setup.length);
    case kConfigurationDescriptorType: return Give(ConfigurationDescriptor(shape), setup.length);
    case kStringDescriptorType: {
      auto text = StringDescriptor(shape, index);
      return text ? Give(*text, setup.length) : Stall();
    }
    // A full-speed-only device has no qualifier and no BOS: it stalls those requests.
    default: return Stall();
  }
}

ControlAnswer EmulatedUsbDevice::Class(const SetupPacket& setup, std::span<const std::uint8_t> data) {
  if ((setup.requestType & kRecipientMask) != kRecipientInterface) return Stall();
  const int interface = setup.index & 0xFF;
  const std::uint8_t reportType = setup.value >> 8;
  const bool in = (setup.requestType & kDirectionIn) != 0;
  switch (setup.request) {
    case kSetIdle:
    case kSetProtocol: return Take();
    case kGetIdle: return Give({0}, setup.length);
    case kGetProtocol: return Give({1}, setup.length);
    case kSetReport:
    case kGetReport: break;
    default: return Stall();
  }
  if (interface == kProtocolInterface && reportType == kFeatureReport) {
    return in ? GetProtocolReport(setup) : SetProtocolReport(setup, data);
  }
  std::lock_guard lock(mutex_);
  if (reportType == kFeatureReport) {
    // Only interface 2 has a feature report; a keyboard interface without one stalls.
    ++otherFeatureReports_;
    return Stall();
  }
  if (!in && reportType == kOutputReport) {
    ++outputReports_;
    return Take();
  }
  return in ? Give(std::vector<std::uint8_t>(setup.length, 0), setup.length) : Take();
}

ControlAnswer EmulatedUsbDevice::SetProtocolReport(const SetupPacket& setup, std::span<const std::uint8_t> data) {
  platform::FeatureReport frame{};
  frame[0] = setup.value & 0xFF;  // the report id, which the kernel does not send for report 0
  if (data.size() > frame.size() - 1) return Stall();
  std::copy(data.begin(), data.end(), frame.begin() + 1);
  const int block = BlockOf(frame);

  std::string entry = "{\"set\":" + std::to_string(frame[kCode]) + ",\"seq\":" + std::to_string(frame[kSequence]) +
                      ",\"block\":" + std::to_string(block) + ",\"length\":" + std::to_string(data.size());
  {
    std::lock_guard lock(mutex_);
    if (block >= 0 && block == settings_.link.holdAtBlock) {
      holding_ = true;
      ++held_;
      transfers_.push_back(entry + ",\"answer\":\"held\"}");
      return {ControlOutcome::Held, {}};
    }
    if (block >= 0 && block == settings_.link.stallSetReportAtBlock && !stalledOnce_) {
      stalledOnce_ = true;
      transfers_.push_back(entry + ",\"answer\":\"stall\"}");
      return Stall();
    }
  }
  const int error = device_.SetFeature(frame);
  const char* answer = error == 0 ? "taken" : (error == ENODEV ? "gone" : "stall");
  Log(entry + ",\"answer\":\"" + answer + "\"}");
  if (error == 0) return Take();
  return error == ENODEV ? ControlAnswer{ControlOutcome::Gone, {}} : Stall();
}

ControlAnswer EmulatedUsbDevice::GetProtocolReport(const SetupPacket& setup) {
  platform::FeatureReport frame{};
  const int error = device_.GetFeature(frame);
  Log("{\"get\":" + std::to_string(error == 0 ? frame[kCode] : -1) + "}");
  if (error == ENODEV) return {ControlOutcome::Gone, {}};
  if (error != 0) return Stall();
  return Give(std::vector<std::uint8_t>(frame.begin() + 1, frame.end()), setup.length);
}

void EmulatedUsbDevice::Log(std::string entry) {
  std::lock_guard lock(mutex_);
  transfers_.push_back(std::move(entry));
}

std::optional<platform::SimulatedDeparture> EmulatedUsbDevice::TakeDeparture() {
  std::lock_guard lock(mutex_);
  return std::exchange(departure_, std::nullopt);
}

void EmulatedUsbDevice::PowerOn() { device_.PowerOn(); }

std::string EmulatedUsbDevice::ReportJson(int connects, int disconnects, int controlWhileAway) const {
  std::lock_guard lock(mutex_);
  platform::JsonObjectWriter report;
  report.Add("connects", connects).Add("disconnects", disconnects).Add("control_while_away", controlWhileAway);
  if (const auto header = device_.Header()) {
    report.Add("header_blocks", static_cast<std::int64_t>(header->blockCount))
        .Add("header_length", static_cast<std::int64_t>(header->length))
        .Add("header_block_size", static_cast<int>(header->blockSize));
  }
  report.Add("blocks_received", static_cast<std::int64_t>(device_.BlocksReceived()))
      .Add("image", JudgeImage(device_.ReceivedImage(), ExpectedImageFor(settings_.device)))
      .Add("reprogrammings", device_.Reprogrammings())
      .Add("version", platform::VersionText(device_.Version()))
      .Add("product", static_cast<int>(device_.ProductId()))
      .Add("unlocked", device_.Unlocked())
      .Add("held", held_)
      .Add("other_feature_reports", otherFeatureReports_)
      .Add("output_reports", outputReports_)
      .AddArray("transfers", transfers_);
  return report.Text();
}

}  // namespace usbdevice
