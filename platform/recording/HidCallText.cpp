#include "platform/recording/HidCallText.h"

#include "platform/text/ProgramTexts.h"

namespace platform {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexBytes(const FeatureReport& report) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(report.size() * 3);
  for (std::uint8_t b : report) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

bool ParseHexBytes(std::string_view text, FeatureReport& out) {
  if (text.size() != out.size() * 3 - 1) return false;
  FeatureReport bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t at = i * 3;
    const int high = HexValue(text[at]);
    const int low = HexValue(text[at + 1]);
    if (high < 0 || low < 0 || (at + 2 < text.size() && text[at + 2] != ' ')) return false;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  out = bytes;
  return true;
}

std::string ErrorText(int error) { return error == 0 ? "ok" : ErrorTextFor(Reader::kMachine, error); }

}  // namespace platform
