// rirud-usb-device: a supported keyboard or mouse played into a virtual machine over USB
// redirection, for the kernel rig (tests/kernel/README.md). The protocol is served by the
// project's simulated device model; the USB side (descriptors, HID class requests, leaving and
// coming back) is this program's.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceOptions.h"
#include "EmulatedUsbDevice.h"
#include "UsbRedirHost.h"
#include "platform/Clock.h"
#include "platform/io/FileDescriptor.h"

namespace {

// The virtual machine opens its end of the socket as it starts.
constexpr platform::Millis kConnectWaitMs = 30000;

platform::FileDescriptor EndSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  return platform::FileDescriptor{::signalfd(-1, &signals, SFD_CLOEXEC)};
}

// Serves the device until standard input ends or an end signal comes (true), or until the
// virtual machine lets go of the connection (false).
bool Serve(usbdevice::UsbRedirHost& host, platform::Clock& clock, int signals) {
  for (;;) {
    const std::optional<platform::Millis> next = host.OnTime();
    const int timeout = next ? static_cast<int>(std::max<platform::Millis>(0, *next - clock.Now())) : -1;
    pollfd fds[3] = {{host.Fd(), static_cast<short>(POLLIN | (host.WantsWrite() ? POLLOUT : 0)), 0},
                     {STDIN_FILENO, POLLIN, 0},
                     {signals, POLLIN, 0}};
    if (::poll(fds, 3, timeout) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "rirud-usb-device: poll: %s\n", std::strerror(errno));
      return false;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !host.OnReadable()) return false;
    if ((fds[0].revents & POLLOUT) && !host.OnWritable()) return false;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0 && !(n < 0 && errno == EINTR)) return true;
    }
    if (fds[2].revents & POLLIN) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = usbdevice::ParseDeviceOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "rirud-usb-device: %s\n%s", error.c_str(), usbdevice::Usage());
    return 2;
  }
  const platform::FileDescriptor signals = EndSignals();
  if (!signals.Valid()) {
    std::fprintf(stderr, "rirud-usb-device: signalfd: %s\n", std::strerror(errno));
    return 1;
  }

  platform::RealClock clock;
  usbdevice::EmulatedUsbDevice device(options->settings);
  auto host = usbdevice::UsbRedirHost::Connect(options->socketPath, kConnectWaitMs, device, clock, error);
  if (!host) {
    std::fprintf(stderr, "rirud-usb-device: %s\n", error.c_str());
    return 1;
  }
  const bool ended = Serve(*host, clock, signals.Get());
  if (!ended) std::fprintf(stderr, "rirud-usb-device: the virtual machine closed the connection\n");
  std::printf("%s\n", device.ReportJson(host->Connects(), host->Disconnects(), host->ControlWhileAway()).c_str());
  return ended ? 0 : 3;
}
