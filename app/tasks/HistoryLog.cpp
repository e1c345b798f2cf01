#include "app/tasks/HistoryLog.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "app/outcome/DeviceJson.h"
#include "app/outcome/ResultText.h"
#include "app/tasks/DeviceText.h"
#include "platform/FirmwareVersion.h"
#include "platform/io/LineReader.h"
#include "platform/io/SafeFile.h"
#include "platform/io/Warning.h"
#include "platform/text/Format.h"
#include "platform/text/JsonLine.h"
#include "platform/text/PrintableText.h"
#include "platform/text/ProgramTexts.h"

namespace {

constexpr char kFolderName[] = "rirud-uvariza";
// An entry is far shorter: a longer line is not one of ours, and is skipped without being kept.
constexpr std::size_t kMaxLineLength = 4096;
// Some 60000 upgrades: a larger file is not one of ours.
constexpr std::uint64_t kMaxFileLength = 16 << 20;

std::string UtcTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) return user->pw_dir;
  return {};
}

// A member of a history entry as it is shown to people: strings without their quotes (and
// escaped: anyone who can write the file chooses them), numbers as written, null as "?".
// Nothing when the entry lacks it or holds something else.
std::optional<std::string> ShownMember(const platform::JsonValue& entry, std::string_view key) {
  const platform::JsonValue* value = entry.Find(key);
  if (value == nullptr) return std::nullopt;
  switch (value->type) {
    case platform::JsonValue::Type::String: return platform::PrintableText(value->string);
    case platform::JsonValue::Type::Integer: return std::to_string(value->integer);
    case platform::JsonValue::Type::Null: return std::string("?");
    default: return std::nullopt;
  }
}

}  // namespace

std::string FormatHistoryEntry(const HistoryEntry& entry) {
  const RunOutcome& outcome = entry.outcome;
  platform::JsonObjectWriter line;
  line.Add("time", UtcTime(entry.time));
  return AddDeviceMembers(line, outcome.device.value_or(DeviceSummary{}), "before")
      .Add("after", outcome.newVersion)
      .Add("result", ResultName(outcome.result))
      .Add("exit", ExitCode(entry.exit))
      .Add("reason", outcome.reason ? std::optional<std::string>(outcome.reason->text) : std::nullopt)
      .Text();
}

std::optional<std::string> DescribeHistoryLine(const std::string& line) {
  std::string error;
  const std::optional<platform::JsonValue> entry = platform::ParseJson(line, error);
  if (!entry || entry->type != platform::JsonValue::Type::Object) return std::nullopt;
  std::map<std::string_view, std::string> m;
  for (const char* key : {"time", "group", "product", "path", "model", "before", "after", "result", "exit"}) {
    std::optional<std::string> shown = ShownMember(*entry, key);
    if (!shown) return std::nullopt;
    m[key] = std::move(*shown);
  }
  // The group and the result are shown in the reader's language; what the file holds is English.
  const std::string& group = m["group"];
  std::string described =
      platform::Format(_("%s  %s %s model %s  %s -> %s  %s (exit %s)  %s"), m["time"].c_str(), _(group.c_str()),
                       m["product"].c_str(), m["model"].c_str(), m["before"].c_str(), m["after"].c_str(),
                       ResultText(m["result"].c_str()), m["exit"].c_str(), m["path"].c_str());
  // Entries written before reasons were kept have none.
  if (const platform::JsonValue* reason = entry->Find("reason");
      reason != nullptr && reason->type == platform::JsonValue::Type::String) {
    described += platform::Format(_("  reason: %s"), platform::PrintableText(reason->string).c_str());
  }
  return described;
}

int PrintHistory(const HistoryLog& log, bool json, std::ostream& out, std::ostream& errors) {
  const HistoryLog::Contents contents = log.Read();
  if (!contents.error.empty()) {
    errors << platform::kProgramName << ": " << contents.error << '\n';
    return ExitCode(ExitStatus::kFailed);
  }
  for (const std::string& line : contents.entries) out << (json ? line : *DescribeHistoryLine(line)) << '\n';
  if (contents.unreadableLines > 0) {
    errors << platform::kProgramName << ": "
           << platform::Format(_("%s: skipped %d line(s) that are not history entries"), log.File().c_str(),
                               contents.unreadableLines)
           << '\n';
  }
  if (contents.entries.empty() && !json)
    errors << platform::kProgramName << ": " << platform::Format(_("no upgrades recorded in %s"), log.File().c_str())
           << '\n';
  return 0;
}

std::filesystem::path HistoryLog::DefaultFile(HistoryKind kind) {
  std::filesystem::path folder;
  // A relative XDG_STATE_HOME is not to be trusted (it would follow the current folder): ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    folder = state;
  } else if (const std::filesystem::path home = HomeFolder(); !home.empty()) {
    folder = home / ".local" / "state";
  } else {
    return {};
  }
  return folder / kFolderName / (kind == HistoryKind::Simulated ? "history-simulated.jsonl" : "history.jsonl");
}

namespace {

// Whether the file `appended` (opened for appending, so not readable through that descriptor)
// ends with a line break; a file that cannot be read as the same file counts as ending so.
bool EndsWithLineBreak(const std::string& path, const struct stat& appended) {
  const platform::OpenedFile reading = platform::OpenForReading(path);
  struct stat read {};
  if (!reading.fd.Valid() || ::fstat(reading.fd.Get(), &read) != 0) return true;
  if (read.st_dev != appended.st_dev || read.st_ino != appended.st_ino) return true;
  char last = '\n';
  return ::pread(reading.fd.Get(), &last, 1, appended.st_size - 1) != 1 || last == '\n';
}

}  // namespace

std::string HistoryLog::Append(const HistoryEntry& entry) const {
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) return "create_directories " + file_.parent_path().string() + ": " + error.message();

  const platform::OpenedFile file = platform::OpenForAppend(file_.string(), 0644);
  if (!file.fd.Valid()) return file.error;
  const int fd = file.fd.Get();
  // Two runs appending at once take turns, so that a line one of them cannot finish is taken back
  // before the other writes after it.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return "flock " + file_.string() + ": " + std::strerror(errno);
  }
  struct stat before {};
  if (::fstat(fd, &before) != 0) return "fstat " + file_.string() + ": " + std::strerror(errno);
  std::string line = FormatHistoryEntry(entry) + "\n";
  // A line some other writer left unfinished must not swallow this entry: it gets its own.
  if (before.st_size > 0 && !EndsWithLineBreak(file_.string(), before)) line.insert(0, "\n");
  std::size_t done = 0;
  std::string failed;
  while (done < line.size()) {
    const ssize_t written = ::write(fd, line.data() + done, line.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      failed = written < 0 ? std::strerror(errno) : _("nothing written");
      break;
    }
  }
  if (failed.empty()) return {};
  // A full disk or a file size limit: the entry is taken back whole, and the file stays as it was.
  std::string message = "write " + file_.string() + ": " + failed;
  if (done > 0 && ::ftruncate(fd, before.st_size) != 0) {
    message += "; ftruncate: " + std::string(std::strerror(errno)) + ", a part of the entry stays in the file";
  }
  return message;
}

HistoryLog::Contents HistoryLog::Read() const {
  Contents contents;
  const platform::OpenedFile file = platform::OpenForReading(file_.string());
  if (!file.fd.Valid()) {
    if (file.errorNumber != ENOENT) contents.error = file.error;
    return contents;
  }
  platform::LineReader lines(file.fd.Get(), kMaxLineLength, kMaxFileLength);
  std::string line;
  for (platform::LineReader::Result result; (result = lines.Next(line)) != platform::LineReader::Result::kEnd;) {
    switch (result) {
      case platform::LineReader::Result::kTooLarge:
        contents.error = file_.string() + " is larger than " + std::to_string(kMaxFileLength >> 20) +
                         " MiB: not a history this program wrote";
        return contents;
      case platform::LineReader::Result::kError:
        contents.error = "read " + file_.string() + ": " + std::strerror(errno);
        return contents;
      case platform::LineReader::Result::kTooLong: ++contents.unreadableLines; continue;
      case platform::LineReader::Result::kLine:
      case platform::LineReader::Result::kEnd: break;
    }
    if (line.empty()) continue;
    // --history --json shows the lines as they are: one that the program's writer could not have
    // made (invalid UTF-8, raw control characters) is not shown.
    if (platform::IsCleanJsonLine(line) && DescribeHistoryLine(line)) {
      contents.entries.push_back(line);
    } else {
      ++contents.unreadableLines;
    }
  }
  return contents;
}
