#include "platform/sdl/WaylandSession.h"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

struct DisplayCloser {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
struct RegistryDestroyer {
  void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};

struct Globals {
  bool seat = false;
  bool shm = false;
  bool shell = false;
};

void OnGlobal(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, "wl_seat") == 0) globals->seat = true;
  if (std::strcmp(interface, "wl_shm") == 0) globals->shm = true;
  if (std::strcmp(interface, "xdg_wm_base") == 0) globals->shell = true;
}

void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kListener = {OnGlobal, OnGlobalRemove};

// Connects to the compositor named by WAYLAND_DISPLAY and reads what it offers.
bool CompositorCanShowDialogs() {
  const std::unique_ptr<wl_display, DisplayCloser> display(wl_display_connect(nullptr));
  if (!display) return false;
  const std::unique_ptr<wl_registry, RegistryDestroyer> registry(wl_display_get_registry(display.get()));
  if (!registry) return false;
  Globals globals;
  wl_registry_add_listener(registry.get(), &kListener, &globals);
  if (wl_display_roundtrip(display.get()) < 0) return false;
  return globals.seat && globals.shm && globals.shell;
}

}  // namespace

std::string PreferredVideoDrivers() {
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (chosen != nullptr && *chosen != '\0') return {};
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland == nullptr || *wayland == '\0') return {};
  return CompositorCanShowDialogs() ? "wayland,x11" : "x11";
}

}  // namespace platform
