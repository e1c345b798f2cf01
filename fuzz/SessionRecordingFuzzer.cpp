// Reads a session recording with arbitrary content as --replay does, then serves it: lists the
// interfaces it holds, opens each for its description, and plays the first exchange it expects.
// Every line that reads as a call must be written back by the recorder as a line that reads as
// the same call.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/Clock.h"
#include "platform/io/Warning.h"
#include "platform/recording/ReplayHidSystem.h"
#include "platform/recording/SessionRecord.h"

namespace {

// The recording as a file, where --replay would find it.
int MemoryFile(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("recording", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

void CheckLinesRoundTrip(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string error;
    const std::optional<platform::HidCall> call = platform::ParseHidCall(line, error);
    if (!call) {
      FUZZ_CHECK(!error.empty());
      continue;
    }
    const std::string written = platform::FormatHidCall(*call);
    const std::optional<platform::HidCall> again = platform::ParseHidCall(written, error);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(platform::FormatHidCall(*again) == written);
  }
}

void Serve(platform::ReplayHidSystem& replay) {
  for (const platform::HidInterfaceInfo& info : replay.ListInterfaces()) {
    int error = 0;
    const std::unique_ptr<platform::HidDevice> described = replay.Open(info.path, false, false, error);
    FUZZ_CHECK((described != nullptr) == (error == 0));
  }
  for (const platform::HidInterfaceInfo& info : replay.ListInterfaces()) {
    int error = 0;
    const std::unique_ptr<platform::HidDevice> device = replay.Open(info.path, true, true, error);
    if (!device) continue;
    platform::FeatureReport report{};
    device->GetFeature(report);
    device->SetFeature(report);
    break;
  }
  // Once the program did what the recording does not hold, the devices are gone.
  if (replay.Diverged()) FUZZ_CHECK(replay.ListInterfaces().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    platform::SetWarningSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  CheckLinesRoundTrip(std::string_view(reinterpret_cast<const char*>(data), size));

  const int fd = MemoryFile(data, size);
  platform::RealClock clock;
  std::string error;
  std::unique_ptr<platform::ReplayHidSystem> replay =
      platform::ReplayHidSystem::Load("/proc/self/fd/" + std::to_string(fd), clock, error);
  ::close(fd);
  if (!replay) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  Serve(*replay);
  return 0;
}
