#include "platform/recording/ReplayHidSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/io/LineReader.h"
#include "platform/io/SafeFile.h"
#include "platform/io/Warning.h"
#include "platform/recording/HidCallText.h"
#include "platform/text/Format.h"
#include "platform/text/PrintableText.h"
#include "platform/text/ProgramTexts.h"

namespace platform {

namespace {

// An interface of another maker is recorded by its ids alone; the replay gives it a path that
// carries them, in the form real paths do, and matches no supported device.
std::string OtherInterfacePath(std::uint16_t vendorId, std::uint16_t productId) {
  char path[64];
  std::snprintf(path, sizeof path, "(another interface) vid_%04x&pid_%04x", vendorId, productId);
  return path;
}

std::string Shown(const std::string& path) { return path.empty() ? "another maker's interface" : PrintableText(path); }

std::string Describe(const HidCall& call) {
  switch (call.kind) {
    case HidCallKind::Open:
      return std::string("open of ") + Shown(call.path) + (call.read ? " for reading" : "") +
             (call.read && call.write ? " and" : "") + (call.write ? " for writing" : "");
    case HidCallKind::Set: return "feature-report write to " + Shown(call.path);
    case HidCallKind::Get: return "feature-report read from " + Shown(call.path);
    default: return std::string(CallName(call.kind)) + " " + Shown(call.path);
  }
}

class ReplayDevice final : public HidDevice {
 public:
  ReplayDevice(ReplayHidSystem& system, int device, std::string path, bool canTransfer)
      : system_(system), device_(device), path_(std::move(path)), canTransfer_(canTransfer) {}

  int SetFeature(const FeatureReport& report) override {
    if (!canTransfer_) return EBADF;
    FeatureReport bytes = report;
    return system_.Exchange(HidCallKind::Set, device_, path_, bytes);
  }
  int GetFeature(FeatureReport& report) override {
    if (!canTransfer_) return EBADF;
    return system_.Exchange(HidCallKind::Get, device_, path_, report);
  }

 private:
  ReplayHidSystem& system_;
  const int device_;
  const std::string path_;
  const bool canTransfer_;
};

}  // namespace

std::unique_ptr<ReplayHidSystem> ReplayHidSystem::Load(const std::string& file, Clock& clock, std::string& error) {
  OpenedFile opened = OpenForReading(file);
  if (!opened.fd.Valid()) {
    error = "cannot read the recording: " + opened.error;
    return nullptr;
  }
  try {
    std::optional<std::vector<Entry>> entries = ReadEntries(opened.fd.Get(), file, error);
    if (!entries) return nullptr;
    return std::unique_ptr<ReplayHidSystem>(new ReplayHidSystem(file, std::move(*entries), clock));
  } catch (const std::bad_alloc&) {
    error = file + ": not enough memory to hold the recording";
    return nullptr;
  }
}

std::optional<std::vector<ReplayHidSystem::Entry>> ReplayHidSystem::ReadEntries(int fd, const std::string& file,
                                                                                std::string& error) {
  LineReader lines(fd, kMaxRecordingLineBytes, kMaxRecordingBytes);
  const auto where = [&file, &lines] { return file + ":" + std::to_string(lines.LineNumber()) + ": "; };
  std::vector<Entry> entries;
  bool headerRead = false;
  std::string row;
  for (LineReader::Result result; (result = lines.Next(row)) != LineReader::Result::kEnd;) {
    switch (result) {
      case LineReader::Result::kTooLarge:
        error = file + ": longer than " + std::to_string(kMaxRecordingBytes >> 20) + " MiB, not a recording";
        return std::nullopt;
      case LineReader::Result::kError: error = "read " + file + ": " + std::strerror(errno); return std::nullopt;
      case LineReader::Result::kTooLong:
        error = where() + "a line longer than " + std::to_string(kMaxRecordingLineBytes) + " bytes";
        return std::nullopt;
      case LineReader::Result::kLine:
      case LineReader::Result::kEnd: break;
    }
    if (row.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string what;
    if (!headerRead) {
      if (!ParseSessionHeader(row, what)) {
        error = where() + what;
        return std::nullopt;
      }
      headerRead = true;
      continue;
    }
    std::optional<HidCall> call = ParseHidCall(row, what);
    if (!call) {
      // The program that recorded was stopped in the middle of this line: the recording ends
      // before it.
      if (!lines.Whole()) break;
      error = where() + what;
      return std::nullopt;
    }
    entries.push_back(Entry{std::move(*call), lines.LineNumber()});
  }
  if (!headerRead) {
    error = file + ": empty, not a recording";
    return std::nullopt;
  }
  return entries;
}

ReplayHidSystem::ReplayHidSystem(std::string file, std::vector<Entry> entries, Clock& clock)
    : file_(std::move(file)), entries_(std::move(entries)), clock_(clock), changed_(clock) {
  // Looked up at every arrival: a search through the whole recording each time would make a
  // recording of many arrivals take hours.
  for (const Entry& entry : entries_) {
    for (const HidInterfaceInfo& info : entry.call.interfaces) {
      if (!info.path.empty()) descriptions_.try_emplace(info.path, info);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    PassToNextExchangeLocked();
  }
  thread_ = clock_.StartThread([this] { RunEvents(); });
}

ReplayHidSystem::~ReplayHidSystem() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.NotifyAll();
  }
  thread_.Join();
}

bool ReplayHidSystem::IsExchange(const HidCall& call) {
  return call.kind == HidCallKind::Set || call.kind == HidCallKind::Get ||
         (call.kind == HidCallKind::Open && (call.read || call.write));
}

void ReplayHidSystem::PassToNextExchangeLocked() {
  for (; next_ < entries_.size() && !IsExchange(entries_[next_].call); ++next_) {
    const HidCall& call = entries_[next_].call;
    switch (call.kind) {
      case HidCallKind::List:
        present_.clear();
        presentByPath_.clear();
        for (HidInterfaceInfo info : call.interfaces) {
          if (info.path.empty()) info.path = OtherInterfacePath(info.vendorId, info.productId);
          AddPresentLocked(std::move(info));
        }
        break;
      case HidCallKind::Open: describeErrors_[call.path] = call.error; break;
      case HidCallKind::Arrival:
      case HidCallKind::Removal: ApplyEventLocked(call); break;
      default: break;  // closes need nothing: a handle the program drops is simply no longer used
    }
  }
}

void ReplayHidSystem::ApplyEventLocked(const HidCall& call) {
  const std::string path = call.path.empty() ? OtherInterfacePath(call.vendorId, call.productId) : call.path;
  if (const auto standing = presentByPath_.find(path); standing != presentByPath_.end()) {
    for (const auto at : standing->second) present_.erase(at);
    presentByPath_.erase(standing);
  }
  if (call.kind == HidCallKind::Arrival) AddPresentLocked(DescriptionOf(path));
  events_.push_back(HidEvent{call.kind == HidCallKind::Arrival ? HidEventKind::Arrival : HidEventKind::Removal, path});
  changed_.NotifyAll();
}

void ReplayHidSystem::AddPresentLocked(HidInterfaceInfo info) {
  std::string path = info.path;
  present_.push_back(std::move(info));
  presentByPath_[std::move(path)].push_back(std::prev(present_.end()));
}

// An arrived interface is described as the recording first lists it; one it never lists is
// known by its path alone.
HidInterfaceInfo ReplayHidSystem::DescriptionOf(const std::string& path) const {
  if (const auto listed = descriptions_.find(path); listed != descriptions_.end()) return listed->second;
  HidInterfaceInfo info;
  info.path = path;
  return info;
}

std::vector<HidInterfaceInfo> ReplayHidSystem::ListInterfaces() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (diverged_) return {};
  return std::vector<HidInterfaceInfo>(present_.begin(), present_.end());
}

std::unique_ptr<HidDevice> ReplayHidSystem::Open(const std::string& path, bool read, bool write, int& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!read && !write) {
    // Opening for the description only never reaches the device: it is answered from the
    // interfaces present now, failing as it failed when recorded.
    const bool present = presentByPath_.contains(path);
    const auto recorded = describeErrors_.find(path);
    error = diverged_ || !present ? ENOENT : recorded != describeErrors_.end() ? recorded->second : 0;
    if (error != 0) return nullptr;
    return std::make_unique<ReplayDevice>(*this, 0, path, false);
  }
  WaitForEventsDeliveredLocked(lock);
  HidCall actual;
  actual.kind = HidCallKind::Open;
  actual.path = path;
  actual.read = read;
  actual.write = write;
  const HidCall* expected = MatchLocked(actual);
  if (!expected) {
    error = ENOENT;
    return nullptr;
  }
  error = expected->error;
  const int device = expected->device;
  ++next_;
  PassToNextExchangeLocked();
  if (error != 0) return nullptr;
  return std::make_unique<ReplayDevice>(*this, device, path, true);
}

int ReplayHidSystem::Exchange(HidCallKind kind, int device, const std::string& path, FeatureReport& report) {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitForEventsDeliveredLocked(lock);
  HidCall actual;
  actual.kind = kind;
  actual.device = device;
  actual.path = path;
  actual.report = report;
  const HidCall* expected = MatchLocked(actual);
  if (!expected) return ENODEV;
  if (kind == HidCallKind::Get) report = expected->report;
  const int error = expected->error;
  ++next_;
  PassToNextExchangeLocked();
  return error;
}

const HidCall* ReplayHidSystem::MatchLocked(const HidCall& actual) {
  if (diverged_) return nullptr;
  const std::string actualBytes = actual.kind == HidCallKind::Set ? "\n  actual:   " + HexBytes(actual.report) : "";
  if (next_ >= entries_.size()) {
    const std::string last =
        entries_.empty() ? "it holds no calls" : "its last line is " + std::to_string(entries_.back().line);
    DivergeLocked("the program made a " + Describe(actual) + " after the end of the recording (" + last + ")" +
                  actualBytes);
    return nullptr;
  }
  const Entry& entry = entries_[next_];
  const HidCall& expected = entry.call;
  const bool same =
      expected.kind == actual.kind &&
      (actual.kind == HidCallKind::Open
           ? expected.path == actual.path && expected.read == actual.read && expected.write == actual.write
           : expected.device == actual.device && (actual.kind != HidCallKind::Set || expected.report == actual.report));
  if (same) return &expected;
  const std::string expectedBytes =
      expected.kind == HidCallKind::Set ? "\n  expected: " + HexBytes(expected.report) : "";
  DivergeLocked("the program made a " + Describe(actual) + " where line " + std::to_string(entry.line) +
                " of the recording has a " + Describe(expected) + expectedBytes + actualBytes);
  return nullptr;
}

void ReplayHidSystem::DivergeLocked(const std::string& what) {
  diverged_ = true;
  events_.clear();
  // `what` is the program's own, over several lines, with the recording's paths escaped in it.
  WarnText(Format(_("replay of %s stopped: %s"), PrintableText(file_).c_str(), what.c_str()));
}

bool ReplayHidSystem::Diverged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return diverged_;
}

// An exchange waits until the events recorded before it have reached the program, as they had
// when it was recorded. Events stay queued while nobody listens, and a call from inside the
// handler must not wait for itself.
void ReplayHidSystem::WaitForEventsDeliveredLocked(std::unique_lock<std::mutex>& lock) {
  if (delivery_.InsideHandlerLocked()) return;
  changed_.WaitUntil(lock, std::nullopt, [this] {
    return stop_ || !delivery_.HasHandlerLocked() || (events_.empty() && !delivery_.DeliveringLocked());
  });
}

void ReplayHidSystem::SetEventHandler(std::function<void(const HidEvent&)> handler) {
  std::unique_lock<std::mutex> lock(mutex_);
  delivery_.SetHandlerLocked(lock, std::move(handler));
}

void ReplayHidSystem::RunEvents() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (events_.empty() || !delivery_.HasHandlerLocked()) {
      changed_.WaitUntil(lock, std::nullopt);
      continue;
    }
    const HidEvent event = std::move(events_.front());
    events_.pop_front();
    delivery_.DeliverLocked(lock, event);
  }
}

}  // namespace platform
