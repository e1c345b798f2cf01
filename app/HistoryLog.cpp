#include "app/HistoryLog.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>

#include "app/DeviceText.h"
#include "app/JsonText.h"
#include "platform/FileDescriptor.h"

namespace {

constexpr char kFolderName[] = "rirud-uvariza";
// An entry is far shorter: a longer line is not one of ours.
constexpr std::size_t kMaxLineLength = 4096;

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

// Reads one JSON string starting at `at` (its opening quote); moves `at` past it. Handles the
// escapes JsonText writes, \u00XX included.
std::optional<std::string> ReadString(std::string_view line, std::size_t& at) {
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string value;
  for (++at; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      ++at;
      return value;
    }
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++at >= line.size()) return std::nullopt;
    switch (line[at]) {
      case '"': value += '"'; break;
      case '\\': value += '\\'; break;
      case '/': value += '/'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'u': {
        if (at + 4 >= line.size() || line.substr(at + 1, 2) != "00") return std::nullopt;
        const std::string hex(line.substr(at + 3, 2));
        char* end = nullptr;
        const long code = std::strtol(hex.c_str(), &end, 16);
        if (end != hex.c_str() + 2) return std::nullopt;
        value += static_cast<char>(code);
        at += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// The members of a flat JSON object: strings unescaped, other values (numbers, null) as written.
// Nothing when the line is not such an object.
std::optional<std::map<std::string, std::string>> ReadFlatObject(std::string_view line) {
  std::map<std::string, std::string> members;
  std::size_t at = 0;
  if (line.empty() || line[at++] != '{') return std::nullopt;
  while (at < line.size() && line[at] != '}') {
    if (!members.empty() && line[at++] != ',') return std::nullopt;
    std::optional<std::string> key = ReadString(line, at);
    if (!key || at >= line.size() || line[at++] != ':') return std::nullopt;
    if (at < line.size() && line[at] == '"') {
      std::optional<std::string> value = ReadString(line, at);
      if (!value) return std::nullopt;
      members[*key] = std::move(*value);
    } else {
      const std::size_t end = line.find_first_of(",}", at);
      if (end == std::string_view::npos || end == at) return std::nullopt;
      members[*key] = std::string(line.substr(at, end - at));
      at = end;
    }
  }
  if (at + 1 != line.size()) return std::nullopt;
  return members;
}

}  // namespace

std::string FormatHistoryEntry(const HistoryEntry& entry) {
  const RunOutcome& outcome = entry.outcome;
  const DeviceSummary device = outcome.device.value_or(DeviceSummary{});
  return "{\"time\":\"" + UtcTime(entry.time) + "\",\"group\":\"" + (device.groupB ? "mouse" : "keyboard") +
         "\",\"product\":\"" + HexId(device.productId) + "\",\"path\":" + JsonText(device.path) +
         ",\"model\":" + std::to_string(device.modelCode) + ",\"before\":\"" + VersionText(device.version) +
         "\",\"after\":" + (outcome.newVersion ? "\"" + VersionText(*outcome.newVersion) + "\"" : "null") +
         ",\"result\":\"" + ResultName(outcome.result) + "\",\"exit\":" + std::to_string(ExitCode(entry.exit)) + "}";
}

std::optional<std::string> DescribeHistoryLine(const std::string& line) {
  const auto members = ReadFlatObject(line);
  if (!members) return std::nullopt;
  for (const char* key : {"time", "group", "product", "path", "model", "before", "after", "result", "exit"}) {
    if (!members->contains(key)) return std::nullopt;
  }
  const auto& m = *members;
  return m.at("time") + "  " + m.at("group") + " " + m.at("product") + " model " + m.at("model") + "  " +
         m.at("before") + " -> " + (m.at("after") == "null" ? "?" : m.at("after")) + "  " + m.at("result") +
         " (exit " + m.at("exit") + ")  " + m.at("path");
}

int PrintHistory(const HistoryLog& log, bool json, std::ostream& out, std::ostream& errors) {
  const HistoryLog::Contents contents = log.Read();
  if (!contents.error.empty()) {
    errors << "rirud-uvariza: " << contents.error << '\n';
    return ExitCode(ExitStatus::kFailed);
  }
  for (const std::string& line : contents.entries) out << (json ? line : *DescribeHistoryLine(line)) << '\n';
  if (contents.unreadableLines > 0) {
    errors << "rirud-uvariza: " << log.File().string() << ": skipped " << contents.unreadableLines
           << " line(s) that are not history entries\n";
  }
  if (contents.entries.empty() && !json) errors << "rirud-uvariza: no upgrades recorded in " << log.File().string() << '\n';
  return 0;
}

std::filesystem::path HistoryLog::DefaultFile(HistoryKind kind) {
  std::filesystem::path folder;
  // The base directory specification ignores relative paths.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    folder = state;
  } else if (const std::filesystem::path home = HomeFolder(); !home.empty()) {
    folder = home / ".local" / "state";
  } else {
    return {};
  }
  return folder / kFolderName / (kind == HistoryKind::Simulated ? "history-simulated.jsonl" : "history.jsonl");
}

std::string HistoryLog::Append(const HistoryEntry& entry) const {
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) return "create_directories " + file_.parent_path().string() + ": " + error.message();

  platform::FileDescriptor fd{::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
  if (!fd.Valid()) return "open " + file_.string() + ": " + std::strerror(errno);
  // One write per line: two runs appending at once each leave whole lines.
  const std::string line = FormatHistoryEntry(entry) + "\n";
  ssize_t written;
  do {
    written = ::write(fd.Get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return "write " + file_.string() + ": " + std::strerror(errno);
  if (static_cast<std::size_t>(written) != line.size()) return "write " + file_.string() + ": short write";
  return {};
}

HistoryLog::Contents HistoryLog::Read() const {
  Contents contents;
  std::ifstream in(file_);
  if (!in) {
    if (errno != ENOENT) contents.error = "open " + file_.string() + ": " + std::strerror(errno);
    return contents;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.size() <= kMaxLineLength && DescribeHistoryLine(line)) {
      contents.entries.push_back(line);
    } else {
      ++contents.unreadableLines;
    }
  }
  if (in.bad()) contents.error = "read " + file_.string() + ": " + std::strerror(errno);
  return contents;
}
