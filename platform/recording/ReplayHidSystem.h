#pragma once

#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "platform/HidEventDelivery.h"
#include "platform/HidSystem.h"
#include "platform/recording/SessionRecord.h"

namespace platform {

// Recordings come from users, so what a replay reads is bounded: a recording of a whole upgrade
// is about 200 KB, and its longest line (the list of a machine's interfaces) a few KB.
inline constexpr std::uint64_t kMaxRecordingBytes = 64 << 20;
inline constexpr std::size_t kMaxRecordingLineBytes = 256 << 10;

// A HID system that serves a session recording (see RecordingHidSystem) in place of hardware.
//
// The recording's exchanges (opens for reading or writing, feature-report writes and reads) are
// served in their recorded order: reads get the recorded bytes and result, each write is
// compared with the recorded one. Everything else follows the exchanges: the events recorded
// before the next exchange are delivered (on a thread of this object) before that exchange is
// served, and listing the interfaces, or opening one for its description only, answers with the
// interfaces present at that point of the session, however often and whenever the program asks.
// The replay thus keeps pace with the program, not with the recorded times.
//
// The first exchange that differs from the recording, or that comes after its end, ends the
// replay: one message on standard error names the call, the recording's line and the expected
// and actual bytes, and from then on every device is gone (calls fail with ENODEV, listing
// finds nothing), as if it had been pulled out.
class ReplayHidSystem final : public HidSystem {
 public:
  // Reads a recording: a regular file of at most kMaxRecordingBytes, with lines of at most
  // kMaxRecordingLineBytes. A last line cut off before its end is left out (the recording stops
  // there). Returns null and sets `error` ("FILE:LINE: what is wrong") when the file cannot be
  // read, is too large or holds something else than a recording.
  static std::unique_ptr<ReplayHidSystem> Load(const std::string& file, Clock& clock, std::string& error);
  ~ReplayHidSystem() override;
  ReplayHidSystem(const ReplayHidSystem&) = delete;
  ReplayHidSystem& operator=(const ReplayHidSystem&) = delete;

  std::vector<HidInterfaceInfo> ListInterfaces() override;
  std::unique_ptr<HidDevice> Open(const std::string& path, bool read, bool write, int& error) override;
  void SetEventHandler(std::function<void(const HidEvent&)> handler) override;

  // True once the program did something the recording does not hold.
  bool Diverged() const;

  // Serves one feature-report exchange of the handle that was opened as `device` on `path`.
  int Exchange(HidCallKind kind, int device, const std::string& path, FeatureReport& report);

 private:
  struct Entry {
    HidCall call;
    int line = 0;  // in the file, from 1
  };

  ReplayHidSystem(std::string file, std::vector<Entry> entries, Clock& clock);
  // The calls of the recording read from `fd`, named `file` in errors.
  static std::optional<std::vector<Entry>> ReadEntries(int fd, const std::string& file, std::string& error);

  static bool IsExchange(const HidCall& call);
  void PassToNextExchangeLocked();
  void ApplyEventLocked(const HidCall& call);
  void AddPresentLocked(HidInterfaceInfo info);
  HidInterfaceInfo DescriptionOf(const std::string& path) const;
  void WaitForEventsDeliveredLocked(std::unique_lock<std::mutex>& lock);
  // Checks the exchange the program makes against the next one recorded; returns it when they
  // agree, and null (after reporting the divergence) when they do not.
  const HidCall* MatchLocked(const HidCall& actual);
  void DivergeLocked(const std::string& what);
  void RunEvents();

  const std::string file_;
  const std::vector<Entry> entries_;
  std::map<std::string, HidInterfaceInfo> descriptions_;  // path -> as first listed
  Clock& clock_;

  mutable std::mutex mutex_;
  Condition changed_;     // events queued or delivered, handler changed, stop
  std::size_t next_ = 0;  // the next entry not yet served
  // The interfaces present at this point, in the order they came, and where each path stands: a
  // recording of many arrivals and removals is replayed in time linear in its length.
  std::list<HidInterfaceInfo> present_;
  std::unordered_map<std::string, std::vector<std::list<HidInterfaceInfo>::iterator>> presentByPath_;
  std::map<std::string, int> describeErrors_;  // path -> the last recorded description open's result
  std::deque<HidEvent> events_;
  HidEventDelivery delivery_{changed_};
  bool diverged_ = false;
  bool stop_ = false;
  Thread thread_;
};

}  // namespace platform
