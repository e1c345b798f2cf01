#include "platform/notifications/SessionBusNotices.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sdbus/BusHandles.h"
#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"

namespace platform {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

// A notification server that does not answer must not keep the notice's process for long.
constexpr std::uint64_t kCallTimeoutUs = 10'000'000;

using sdbus::BusError;
using sdbus::BusHandle;
using sdbus::MessageHandle;
using sdbus::SlotHandle;

// A signal of the notification server about one of its notices.
struct NoticeSignal {
  std::uint32_t id = 0;
  bool closed = false;  // NotificationClosed; otherwise ActionInvoked
  std::string action;
};

NoticeAnswer Failed(const char* what, int negativeErrno) {
  return {NoticeAnswer::End::kFailed, {}, Format(_("%s: %s"), ProgramText(what), std::strerror(-negativeErrno))};
}

// The server sends its signals to every listener, about every notice: they are kept here and
// matched with the notice's id once the Notify call has returned it.
int OnSignal(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
  auto& signals = *static_cast<std::vector<NoticeSignal>*>(userdata);
  NoticeSignal signal;
  if (sd_bus_message_is_signal(message, kInterface, "ActionInvoked") > 0) {
    const char* action = nullptr;
    if (sd_bus_message_read(message, "us", &signal.id, &action) < 0 || action == nullptr) return 0;
    signal.action = action;
  } else if (sd_bus_message_is_signal(message, kInterface, "NotificationClosed") > 0) {
    std::uint32_t reason = 0;
    if (sd_bus_message_read(message, "uu", &signal.id, &reason) < 0) return 0;
    signal.closed = true;
  } else {
    return 0;
  }
  signals.push_back(std::move(signal));
  return 0;
}

int AppendNotice(sd_bus_message* call, const DesktopNotice& notice) {
  int r = sd_bus_message_append(call, "susss", notice.appName.c_str(), std::uint32_t{0}, notice.icon.c_str(),
                                notice.summary.c_str(), notice.body.c_str());
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "s");
  for (const DesktopNotice::Action& action : notice.actions) {
    if (r >= 0) r = sd_bus_message_append(call, "ss", action.key.c_str(), action.label.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(call);
  // The desktop entry lets the server show the program's name and icon, and group its notices.
  if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 1, "desktop-entry", "s", notice.desktopEntry.c_str());
  // -1: the server decides how long the notice stays.
  if (r >= 0) r = sd_bus_message_append(call, "i", std::int32_t{-1});
  return r;
}

}  // namespace

NoticeAnswer SessionBusNotices::Show(const DesktopNotice& notice, long long waitMs) {
  sd_bus* rawBus = nullptr;
  if (const int r = sd_bus_open_user(&rawBus); r < 0) return Failed(N_("cannot connect to the session bus"), r);
  const BusHandle bus(rawBus);

  // Listening starts before the notice is shown, so that a quick answer is not missed.
  std::vector<NoticeSignal> signals;
  sd_bus_slot* rawSlot = nullptr;
  int r = sd_bus_match_signal(bus.get(), &rawSlot, nullptr, kPath, kInterface, nullptr, OnSignal, &signals);
  if (r < 0) return Failed(N_("cannot listen to the notification server's signals"), r);
  const SlotHandle slot(rawSlot);

  sd_bus_message* rawCall = nullptr;
  r = sd_bus_message_new_method_call(bus.get(), &rawCall, kService, kPath, kInterface, "Notify");
  if (r < 0) return Failed(N_("cannot build the notification server's Notify call"), r);
  const MessageHandle call(rawCall);
  r = AppendNotice(call.get(), notice);
  if (r < 0) return Failed(N_("cannot build the notification server's Notify call"), r);
  BusError error;
  sd_bus_message* rawReply = nullptr;
  r = sd_bus_call(bus.get(), call.get(), kCallTimeoutUs, &error.error, &rawReply);
  if (r < 0) {
    const char* reason = error.error.message != nullptr ? error.error.message : std::strerror(-r);
    return {NoticeAnswer::End::kFailed, {}, Format(_("the notification server refused Notify: %s"), reason)};
  }
  const MessageHandle reply(rawReply);
  std::uint32_t id = 0;
  r = sd_bus_message_read(reply.get(), "u", &id);
  if (r < 0) return Failed(N_("the notification server's Notify reply has no id"), r);

  // The answer comes from a person, in real time: the wait is on the bus's own descriptor.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (true) {
    for (const NoticeSignal& signal : signals) {
      if (signal.id != id) continue;
      if (signal.closed) return {NoticeAnswer::End::kDismissed, {}, {}};
      return {NoticeAnswer::End::kActionPicked, signal.action, {}};
    }
    signals.clear();
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) return Failed(N_("the session bus connection failed"), r);
    if (r > 0) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    r = sd_bus_wait(bus.get(), std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    if (r < 0 && r != -EINTR) return Failed(N_("the session bus connection failed"), r);
  }
  // Nobody answered: the notice goes, since nothing would act on its button any more.
  sd_bus_call_method(bus.get(), kService, kPath, kInterface, "CloseNotification", nullptr, nullptr, "u", id);
  return {NoticeAnswer::End::kNoAnswer, {}, {}};
}

}  // namespace platform
