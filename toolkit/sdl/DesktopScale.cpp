/*
 * Picks the desktop's integer scale, from 1 to 4, from three sources in turn: the GDK_SCALE
 * variable, then the Wayland output scale the caller passes, then the Xft.dpi line of the X
 * resource string, else 1. DesktopScale connects to the X server only when the first two sources
 * are silent.
 */
#include "toolkit/sdl/DesktopScale.h"

// X11 last: its macros (None, Bool, Status) must not reach other headers.
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace platform {
namespace {

constexpr int kMaxScale = 4;
constexpr double kBaseDpi = 96.0;

struct XDisplayCloser {
  void operator()(::Display* display) const { XCloseDisplay(display); }
};

int ScaleFromEnvironment() {
  const char* value = std::getenv("GDK_SCALE");
  if (value == nullptr) return 0;
  char* end = nullptr;
  const long scale = std::strtol(value, &end, 10);
  // The whole value must be digits and at least 1, else the source is silent: "2x" gives 0, "8"
  // gives 4.
  return end != value && *end == '\0' && scale >= 1 ? static_cast<int>(std::min<long>(scale, kMaxScale)) : 0;
}

}  // namespace

int ScaleFromXResources(const char* resources) {
  if (resources == nullptr) return 0;
  const std::string_view text(resources);
  constexpr std::string_view kName = "Xft.dpi:";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    // Skips the newline; a last line without one ends the loop, since end equals the size.
    at = end + 1;
    if (!line.starts_with(kName)) continue;
    const std::string value(line.substr(kName.size()));
    char* parsed = nullptr;
    const double dpi = std::strtod(value.c_str(), &parsed);
    // Only the first Xft.dpi line counts: an unreadable or non-positive value yields 0 without
    // looking further.
    if (parsed == value.c_str() || !(dpi > 0)) return 0;
    // 144 dpi is 1.5, rounded to 2; 40 dpi rounds to 0, lifted to 1.
    return std::clamp(static_cast<int>(std::lround(dpi / kBaseDpi)), 1, kMaxScale);
  }
  return 0;
}

int ChooseDesktopScale(const ScaleSources& sources) {
  for (const int scale : {sources.environment, sources.outputScale, sources.xResources}) {
    if (scale >= 1) return std::min(scale, kMaxScale);
  }
  return 1;
}

int DesktopScale(int waylandOutputScale) {
  ScaleSources sources{ScaleFromEnvironment(), waylandOutputScale, 0};
  if (sources.environment == 0 && sources.outputScale == 0) {
    // The deleter closes the display when it goes out of scope; a failed open leaves the X source
    // at 0.
    const std::unique_ptr<::Display, XDisplayCloser> display(XOpenDisplay(nullptr));
    if (display) sources.xResources = ScaleFromXResources(XResourceManagerString(display.get()));
  }
  return ChooseDesktopScale(sources);
}

}  // namespace platform
