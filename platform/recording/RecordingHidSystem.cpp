#include "platform/recording/RecordingHidSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/InterfacePathIdentity.h"
#include "platform/io/FileDescriptor.h"
#include "platform/io/SafeFile.h"
#include "platform/io/Warning.h"
#include "platform/recording/SessionRecord.h"
#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"

namespace platform {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The four hex digits after `key` ("vid_", "pid_") in a normalised interface path, or 0.
std::uint16_t IdInPath(const std::string& normalisedPath, const std::string& key) {
  const std::size_t at = normalisedPath.find(key);
  if (at == std::string::npos || at + key.size() + 4 > normalisedPath.size()) return 0;
  std::uint16_t value = 0;
  const char* begin = normalisedPath.data() + at + key.size();
  const auto [end, error] = std::from_chars(begin, begin + 4, value, 16);
  return error == std::errc() && end == begin + 4 ? value : 0;
}

}  // namespace

// The open recording file, shared by the system and the devices opened through it.
class SessionWriter {
 public:
  SessionWriter(File file, std::string name, Clock& clock, std::uint16_t keptVendorId)
      : file_(std::move(file)), name_(std::move(name)), clock_(clock), start_(clock.Now()) {
    char vid[16];
    std::snprintf(vid, sizeof vid, "vid_%04x", keptVendorId);
    keptVendor_ = vid;
  }

  bool Kept(const std::string& path) const { return InterfacePathContains(path, keptVendor_); }

  // The path as the recording shows it: another maker's interface shows none.
  std::string Shown(const std::string& path) const { return Kept(path) ? path : std::string(); }

  int NextDevice() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++devices_;
  }

  // Completes the line with the time and the calling thread and writes it.
  void Write(HidCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    call.time = clock_.Now() - start_;
    const auto [thread, added] =
        threads_.try_emplace(std::this_thread::get_id(), static_cast<int>(threads_.size()) + 1);
    call.thread = thread->second;
    WriteLineLocked(FormatHidCall(call));
  }

  bool WriteLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLineLocked(line);
    return file_ != nullptr;
  }

  const std::string& Name() const { return name_; }

 private:
  void WriteLineLocked(const std::string& line) {
    if (!file_) return;
    if (std::fputs(line.c_str(), file_.get()) < 0 || std::fputc('\n', file_.get()) == EOF ||
        std::fflush(file_.get()) != 0) {
      // The program goes on without its recording rather than failing the user's upgrade.
      Warn("cannot write the recording %s: %s; recording stops here", name_.c_str(), std::strerror(errno));
      file_.reset();
    }
  }

  std::mutex mutex_;
  File file_;
  const std::string name_;
  Clock& clock_;
  const Millis start_;
  std::string keptVendor_;  // "vid_2d9b": the form the ids take in an interface path
  std::map<std::thread::id, int> threads_;
  int devices_ = 0;
};

namespace {

class RecordingDevice final : public HidDevice {
 public:
  RecordingDevice(std::unique_ptr<HidDevice> inner, std::shared_ptr<SessionWriter> writer, std::string path, int number)
      : inner_(std::move(inner)), writer_(std::move(writer)), path_(std::move(path)), number_(number) {}

  ~RecordingDevice() override {
    inner_.reset();
    writer_->Write(Call(HidCallKind::Close));
  }

  int SetFeature(const FeatureReport& report) override {
    HidCall call = Call(HidCallKind::Set);
    call.report = report;
    call.error = inner_->SetFeature(report);
    writer_->Write(call);
    return call.error;
  }

  int GetFeature(FeatureReport& report) override {
    HidCall call = Call(HidCallKind::Get);
    call.error = inner_->GetFeature(report);
    call.report = report;
    writer_->Write(call);
    return call.error;
  }

 private:
  HidCall Call(HidCallKind kind) const {
    HidCall call;
    call.kind = kind;
    call.path = writer_->Shown(path_);
    call.device = number_;
    return call;
  }

  std::unique_ptr<HidDevice> inner_;
  std::shared_ptr<SessionWriter> writer_;
  std::string path_;
  int number_;
};

}  // namespace

namespace {

// A recording holds the session's serials and paths. In a shared folder (/tmp) another user may
// have put a file, or a second name of one of theirs, where the recording goes: writing into it
// would hand them the session, and their lock on it could hold the run. Only a file of the
// program's user, with no other name, is taken (a link at the name itself is never followed).
std::string RefusedAsRecording(int fd, const std::string& file) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return "fstat " + file + ": " + std::strerror(errno);
  if (info.st_uid != ::geteuid()) {
    return file + " belongs to user " + std::to_string(info.st_uid) +
           ", who could read the session or hold it up; choose a file of your own";
  }
  if (info.st_nlink > 1) {
    return file + " has " + std::to_string(info.st_nlink) +
           " names (hard links), and another could be someone else's; choose a new file";
  }
  return {};
}

}  // namespace

std::unique_ptr<RecordingHidSystem> RecordingHidSystem::Create(HidSystem& inner, Clock& clock, const std::string& file,
                                                               std::uint16_t keptVendorId, std::string& error) {
  // Emptied only once it is ours: a second updater started with the same file must not wipe the
  // recording the first one is writing.
  OpenedFile opened = OpenForWriting(file, 0666);
  if (!opened.fd.Valid()) {
    error = Format(_("cannot create the recording: %s"), opened.error.c_str());
    return nullptr;
  }
  FileDescriptor fd = std::move(opened.fd);
  if (std::string refused = RefusedAsRecording(fd.Get(), file); !refused.empty()) {
    error = Format(_("cannot create the recording: %s"), refused.c_str());
    return nullptr;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK
                ? Format(_("the recording %s is being written by another running rirud-uvariza"), file.c_str())
                : Format(_("cannot lock the recording %s: %s"), file.c_str(), std::strerror(errno));
    return nullptr;
  }
  if (::ftruncate(fd.Get(), 0) != 0) {
    error = Format(_("cannot empty the recording %s: %s"), file.c_str(), std::strerror(errno));
    return nullptr;
  }
  File handle(::fdopen(fd.Get(), "w"));
  if (!handle) {
    error = Format(_("cannot write the recording %s: %s"), file.c_str(), std::strerror(errno));
    return nullptr;
  }
  fd.Release();  // the stream owns it now, and the lock with it
  auto writer = std::make_shared<SessionWriter>(std::move(handle), file, clock, keptVendorId);
  if (!writer->WriteLine(SessionHeaderLine())) {
    error = Format(_("cannot write the recording %s"), file.c_str());
    return nullptr;
  }
  return std::unique_ptr<RecordingHidSystem>(new RecordingHidSystem(inner, std::move(writer)));
}

RecordingHidSystem::RecordingHidSystem(HidSystem& inner, std::shared_ptr<SessionWriter> writer)
    : inner_(inner), writer_(std::move(writer)) {}

RecordingHidSystem::~RecordingHidSystem() = default;

std::vector<HidInterfaceInfo> RecordingHidSystem::ListInterfaces() {
  std::vector<HidInterfaceInfo> interfaces = inner_.ListInterfaces();
  HidCall call;
  call.kind = HidCallKind::List;
  for (const HidInterfaceInfo& info : interfaces) {
    if (writer_->Kept(info.path)) {
      call.interfaces.push_back(info);
    } else {
      HidInterfaceInfo ids;
      ids.vendorId = info.vendorId;
      ids.productId = info.productId;
      call.interfaces.push_back(ids);
    }
  }
  writer_->Write(call);
  return interfaces;
}

std::unique_ptr<HidDevice> RecordingHidSystem::Open(const std::string& path, bool read, bool write, int& error) {
  std::unique_ptr<HidDevice> device = inner_.Open(path, read, write, error);
  HidCall call;
  call.kind = HidCallKind::Open;
  call.path = writer_->Shown(path);
  call.read = read;
  call.write = write;
  call.error = device ? 0 : (error != 0 ? error : ENODEV);
  if (device) call.device = writer_->NextDevice();
  writer_->Write(call);
  if (!device) return nullptr;
  return std::make_unique<RecordingDevice>(std::move(device), writer_, path, call.device);
}

void RecordingHidSystem::SetEventHandler(std::function<void(const HidEvent&)> handler) {
  if (!handler) {
    inner_.SetEventHandler({});
    return;
  }
  inner_.SetEventHandler([writer = writer_, handler = std::move(handler)](const HidEvent& event) {
    HidCall call;
    call.kind = event.kind == HidEventKind::Arrival ? HidCallKind::Arrival : HidCallKind::Removal;
    call.path = writer->Shown(event.path);
    if (call.path.empty()) {
      const std::string normalised = NormalisedInterfacePath(event.path);
      call.vendorId = IdInPath(normalised, "vid_");
      call.productId = IdInPath(normalised, "pid_");
    }
    writer->Write(call);
    handler(event);
  });
}

}  // namespace platform
