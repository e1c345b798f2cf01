#include "platform/logind/LogindSleepInhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/io/FileDescriptor.h"
#include "platform/sdbus/BusHandles.h"
#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"

namespace platform {

namespace {

// A login manager that does not answer must not hold the upgrade up for long.
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;

using sdbus::BusError;
using sdbus::BusHandle;
using sdbus::MessageHandle;

class LogindInhibition final : public SleepInhibition {
 public:
  explicit LogindInhibition(FileDescriptor fd) : fd_(std::move(fd)) {}

 private:
  FileDescriptor fd_;
};

// For the person the message goes to: `what` is looked up in the program's catalogue.
std::string Describe(const char* what, int negativeErrno) {
  return Format(_("%s: %s"), ProgramText(what), std::strerror(-negativeErrno));
}

}  // namespace

SleepInhibitResult LogindSleepInhibitor::Inhibit(const std::string& why) {
  sd_bus* rawBus = nullptr;
  if (const int r = sd_bus_open_system(&rawBus); r < 0) {
    return {nullptr, Describe(N_("cannot connect to the system bus"), r)};
  }
  const BusHandle bus(rawBus);

  BusError error;
  sd_bus_message* rawReply = nullptr;
  sd_bus_message* rawCall = nullptr;
  int r = sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "Inhibit");
  if (r < 0) return {nullptr, Describe(N_("cannot build the login manager's Inhibit call"), r)};
  const MessageHandle call(rawCall);
  r = sd_bus_message_append(call.get(), "ssss", kWhat, kWho, why.c_str(), kMode);
  if (r < 0) return {nullptr, Describe(N_("cannot build the login manager's Inhibit call"), r)};
  r = sd_bus_call(bus.get(), call.get(), kCallTimeoutUs, &error.error, &rawReply);
  if (r < 0) {
    const char* reason = error.error.message != nullptr ? error.error.message : std::strerror(-r);
    return {nullptr, Format(_("the login manager refused Inhibit: %s"), reason)};
  }
  const MessageHandle reply(rawReply);

  int lockFd = -1;
  r = sd_bus_message_read(reply.get(), "h", &lockFd);
  if (r < 0) return {nullptr, Describe(N_("the login manager's Inhibit reply has no lock"), r)};
  // The descriptor belongs to the reply, which goes at the end of this call; the lock is a copy.
  FileDescriptor lock(fcntl(lockFd, F_DUPFD_CLOEXEC, 3));
  if (!lock.Valid()) return {nullptr, Describe(N_("fcntl F_DUPFD_CLOEXEC on the inhibitor lock"), -errno)};
  return {std::make_unique<LogindInhibition>(std::move(lock)), {}};
}

}  // namespace platform
