#pragma once

// Owners of sd-bus objects for the backends that speak over D-Bus (the login manager, the
// desktop's notification server): each handle gives its object back to sd-bus when it goes.

#include <systemd/sd-bus.h>

#include <memory>

namespace platform::sdbus {

struct BusDeleter {
  // Flushed first: a call the backend made last (a release, a close) still reaches the server.
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotDeleter {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusHandle = std::unique_ptr<sd_bus, BusDeleter>;
using MessageHandle = std::unique_ptr<sd_bus_message, MessageDeleter>;
using SlotHandle = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// An sd_bus_error that is freed when it goes.
struct BusError {
  // SD_BUS_ERROR_NULL, every member empty, without the macro's C compound literal.
  sd_bus_error error{};
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error); }
};

}  // namespace platform::sdbus
