#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/HidSystem.h"

namespace platform {

// One line of a session recording: a call the program made to the HID layer, with its result, or
// an event the HID layer delivered. The file is JSON lines: a header line (kSessionHeader's
// format, with "version"), then one object per call in the order the calls completed.
enum class HidCallKind { List, Open, Close, Set, Get, Arrival, Removal };

constexpr int kSessionFormatVersion = 1;

// A listing of more interfaces than any machine has is not a recording's: each arrival in a
// replay goes through the interfaces present, so a hostile one could make a replay take hours.
constexpr std::size_t kMaxListedInterfaces = 1024;

struct HidCall {
  HidCallKind kind = HidCallKind::List;
  Millis time = 0;  // since the recording started
  int thread = 0;   // 1 for the first thread that made a call, 2 for the next new one, ...
  // The interface (Open, Close, Set, Get, events). Empty for another maker's interface, which is
  // known by its ids only.
  std::string path;
  std::uint16_t vendorId = 0;                // events of another maker's interface only
  std::uint16_t productId = 0;               // events of another maker's interface only
  int device = 0;                            // which opened handle (Open when it succeeded, Close, Set, Get)
  bool read = false;                         // Open
  bool write = false;                        // Open
  int error = 0;                             // Open, Set, Get: 0 or the errno value
  FeatureReport report{};                    // Set: the bytes written; Get: the bytes read
  std::vector<HidInterfaceInfo> interfaces;  // List; another maker's have an empty path
};

// What kind of call a line holds, as the recording names it ("set", "arrival", ...).
const char* CallName(HidCallKind kind);

std::string SessionHeaderLine();
std::string FormatHidCall(const HidCall& call);

// Reads the header line: true when it is a recording of a version this program reads.
bool ParseSessionHeader(std::string_view line, std::string& error);
std::optional<HidCall> ParseHidCall(std::string_view line, std::string& error);

}  // namespace platform
