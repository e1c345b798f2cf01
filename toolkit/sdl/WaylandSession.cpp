/*
 * Decides, before SDL starts, which SDL video drivers to ask for and what scale to use, from what
 * the session's Wayland compositor offers. It opens its own connection, registers a registry
 * listener that notes whether seat, shared-memory and xdg_wm_base globals exist and binds each
 * output of version 2 or later with a listener that stores its scale. Two round trips collect
 * first the globals and then the outputs' scale events. The result is reduced to a driver list and
 * the largest output scale. Everything is closed before returning.
 */
#include "toolkit/sdl/WaylandSession.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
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
struct OutputDestroyer {
  void operator()(wl_output* output) const { wl_output_destroy(output); }
};

// The scale event came with version 2 of the output interface.
constexpr std::uint32_t kOutputScaleVersion = 2;

// One output and the scale it last announced (0 until it does).
struct Output {
  std::unique_ptr<wl_output, OutputDestroyer> proxy;
  int scale = 0;
};

struct Globals {
  bool seat = false;
  bool shm = false;
  bool shell = false;
  std::vector<std::unique_ptr<Output>> outputs;  // stable addresses: each is a listener's data
};

// The factor is stored as sent; ScaleFromOutputs later ignores values below 1.
void OnOutputScale(void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = factor; }
void OnOutputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                      const char*, const char*, std::int32_t) {}
void OnOutputMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void OnOutputDone(void*, wl_output*) {}

constexpr wl_output_listener kOutputListener = {.geometry = OnOutputGeometry,
                                                .mode = OnOutputMode,
                                                .done = OnOutputDone,
                                                .scale = OnOutputScale,
                                                .name = nullptr,
                                                .description = nullptr};  // bound at version 2: never sent

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, "wl_seat") == 0) globals->seat = true;
  if (std::strcmp(interface, "wl_shm") == 0) globals->shm = true;
  if (std::strcmp(interface, "xdg_wm_base") == 0) globals->shell = true;
  // Outputs older than version 2 are skipped because they never send a scale; newer ones are bound
  // at exactly version 2, so only the listener's version-2 events can arrive.
  if (std::strcmp(interface, "wl_output") == 0 && version >= kOutputScaleVersion) {
    auto output = std::make_unique<Output>();
    output->proxy.reset(
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, kOutputScaleVersion)));
    // A failed bind drops the output; the unique_ptr frees the new Output with it.
    if (!output->proxy) return;
    wl_output_add_listener(output->proxy.get(), &kOutputListener, output.get());
    globals->outputs.push_back(std::move(output));
  }
}

// Removals are ignored: an output removed between the two round trips keeps its entry and whatever
// scale it had stored.
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kListener = {OnGlobal, OnGlobalRemove};

struct CompositorOffer {
  bool canShowDialogs = false;
  int outputScale = 0;
};

// Connects to the compositor named by WAYLAND_DISPLAY and reads what it offers: one round trip
// for its globals, a second for what the outputs bound in the first say about themselves.
CompositorOffer AskCompositor() {
  const std::unique_ptr<wl_display, DisplayCloser> display(wl_display_connect(nullptr));
  // No compositor answers: the empty offer cannot show dialogs and has scale 0, so
  // ProbeWaylandSession picks "x11".
  if (!display) return {};
  Globals globals;  // after the display, so its outputs go first
  const std::unique_ptr<wl_registry, RegistryDestroyer> registry(wl_display_get_registry(display.get()));
  if (!registry) return {};
  wl_registry_add_listener(registry.get(), &kListener, &globals);
  // The second round trip runs only if the first succeeded; a failure in either discards
  // everything learned so far.
  if (wl_display_roundtrip(display.get()) < 0 || wl_display_roundtrip(display.get()) < 0) return {};
  std::vector<int> scales;
  for (const auto& output : globals.outputs) scales.push_back(output->scale);
  return {globals.seat && globals.shm && globals.shell, ScaleFromOutputs(scales)};
}

}  // namespace

int ScaleFromOutputs(const std::vector<int>& outputScales) {
  const auto largest = std::max_element(outputScales.begin(), outputScales.end());
  // For example, {1, 2} gives 2; {} gives 0; {0, 0} (outputs that never sent a scale) gives 0,
  // since the largest is below 1.
  return largest == outputScales.end() || *largest < 1 ? 0 : *largest;
}

WaylandSession ProbeWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Without a Wayland session there is no probe: empty drivers and scale 0.
  if (wayland == nullptr || *wayland == '\0') return {};
  const CompositorOffer offer = AskCompositor();
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  const bool userChose = chosen != nullptr && *chosen != '\0';
  // The compositor is still asked when the user set SDL_VIDEODRIVER, so its output scale is
  // reported either way; only the driver list is left empty.
  return {userChose ? "" : offer.canShowDialogs ? "wayland,x11" : "x11", offer.outputScale};
}

}  // namespace platform
