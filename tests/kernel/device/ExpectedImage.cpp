#include "ExpectedImage.h"

#include <algorithm>

#include "engine/FirmwareVersion.h"
#include "engine/ImageChoice.h"
#include "engine/TransferPlan.h"
#include "image/FirmwareImage.h"
#include "platform/Resources.h"

namespace usbdevice {
namespace {

// The values the updater's image stamp takes, build after build.
constexpr std::uint8_t kFirstStamp = 0xA0;
constexpr std::uint8_t kLastStamp = 0xA3;
constexpr std::size_t kStampLength = kTrailerLength - kTrailerSizeOffset;

bool StampIsWhole(const std::vector<std::uint8_t>& received, std::size_t offset) {
  const std::uint8_t stamp = received[offset];
  if (stamp < kFirstStamp || stamp > kLastStamp) return false;
  return std::all_of(received.begin() + static_cast<std::ptrdiff_t>(offset),
                     received.begin() + static_cast<std::ptrdiff_t>(offset + kStampLength),
                     [stamp](std::uint8_t b) { return b == stamp; });
}

}  // namespace

std::optional<ExpectedImage> ExpectedImageFor(const platform::SimulatedDeviceConfig& device) {
  const ImageChoice choice = ChooseImage(device.group, device.modelCode, device.productId, device.firmware);
  if (!choice.resourceName) return std::nullopt;
  const auto text = platform::FindResource("HEX", choice.resourceName);
  if (!text) return std::nullopt;
  const FirmwareImage image = BuildFirmwareImage(text->data(), text->size(), choice.size, kPackageVersion.data());
  if (!image.valid) return std::nullopt;

  const TransferPlan plan = PlanTransfer(choice);
  ExpectedImage expected;
  expected.bytes.assign(image.bytes.begin() + choice.start, image.bytes.begin() + choice.start + plan.length);
  expected.stampOffset = choice.size - kTrailerLength - choice.start;
  return expected;
}

std::string JudgeImage(const std::vector<std::uint8_t>& received, const std::optional<ExpectedImage>& expected) {
  if (!expected) return received.empty() ? "none" : "unexpected: no image belongs to this device";
  if (received.empty()) return "none";
  const std::vector<std::uint8_t>& want = expected->bytes;
  const std::size_t common = std::min(received.size(), want.size());
  for (std::size_t i = 0; i < common; ++i) {
    const bool inStamp = i >= expected->stampOffset && i < expected->stampOffset + kStampLength;
    if (!inStamp && received[i] != want[i]) return "differs at byte " + std::to_string(i);
  }
  if (received.size() != want.size()) {
    return "partial: " + std::to_string(received.size()) + " of " + std::to_string(want.size()) + " bytes";
  }
  if (!StampIsWhole(received, expected->stampOffset)) return "differs in the stamp";
  return "whole";
}

}  // namespace usbdevice
