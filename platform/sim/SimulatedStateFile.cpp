/*
 * Reads and writes the one-line version file. Reading treats a missing file as no version and no
 * error, takes at most 65 bytes and accepts exactly three dot-separated numbers with one optional
 * final newline. Writing hands the formatted line to ReplaceFile.
 */
#include "platform/sim/SimulatedStateFile.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/io/SafeFile.h"

namespace platform {
namespace {

// "5.2.1" and "255.0.7" fit many times over; a longer file is not a state file.
constexpr std::size_t kMaxStateBytes = 64;

// Each part must be one to three digits and at most 255: "5.2.1\n" gives 5, 2, 1, while
// "1234.0.0", "5.2" and "5.2.1 " fail; only one newline is removed, so "\r\n" fails too.
std::optional<FirmwareVersion> ParseVersionLine(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  FirmwareVersion version{};
  for (std::size_t i = 0; i < version.size(); ++i) {
    unsigned part = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), part);
    const std::size_t used = static_cast<std::size_t>(end - text.data());
    if (error != std::errc() || used == 0 || used > 3 || part > 255) return std::nullopt;
    version[i] = static_cast<std::uint8_t>(part);
    text.remove_prefix(used);
    if (i + 1 < version.size()) {
      if (!text.starts_with('.')) return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return version;
}

}  // namespace

SimulatedState ReadSimulatedState(const std::string& path) {
  SimulatedState state;
  OpenedFile file = OpenForReading(path);
  if (!file.fd.Valid()) {
    // ENOENT means there is no file yet, which is not an error.
    if (file.errorNumber != ENOENT) state.error = file.error;
    return state;
  }
  // One byte over the limit: a longer file fills the buffer, reading stops, and the text then
  // fails to parse.
  char buffer[kMaxStateBytes + 1];
  std::size_t size = 0;
  while (size < sizeof buffer) {
    const ssize_t got = ::read(file.fd.Get(), buffer + size, sizeof buffer - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      state.error = "read " + path + ": " + std::strerror(errno);
      return state;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  state.version = ParseVersionLine(std::string_view(buffer, size));
  if (!state.version) state.error = path + " holds no firmware version (one line such as 5.2.1)";
  return state;
}

std::string WriteSimulatedState(const std::string& path, const FirmwareVersion& version) {
  return ReplaceFile(path, VersionText(version) + "\n", 0644, /*sync=*/false, Replacing::kOnlyOwnFiles);
}

}  // namespace platform
