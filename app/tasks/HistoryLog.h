#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/outcome/RunOutcome.h"

// The history of upgrades: one JSON line per upgrade that got as far as the transfer header,
// appended when the run ends, e.g.
//   {"time":"2026-12-11T13:55:02Z","group":"keyboard","product":"0074","path":"/dev/hidraw2?...",
//    "model":14,"before":"5.2.1","after":"6.0.0","result":"upgraded","exit":0,"reason":null}
// ("after" is null when no version was read after the restart; "reason" says why an upgrade did
// not succeed, null when it did or nothing is known). Runs on the simulated device
// keep a history of their own, so that no test or demonstration ever sits among the entries of
// real devices.

enum class HistoryKind { Device, Simulated };

struct HistoryEntry {
  std::chrono::system_clock::time_point time;
  RunOutcome outcome;  // its device must be set
  ExitStatus exit = ExitStatus::kFailed;
};

std::string FormatHistoryEntry(const HistoryEntry& entry);

// A stored entry as a person reads it:
//   2026-12-11T13:55:02Z  keyboard 0074 model 14  5.2.1 -> 6.0.0  upgraded (exit 0)  /dev/hidraw2?...
// followed by "  reason: ..." where the entry has one.
// Nothing for a line that is not an entry.
std::optional<std::string> DescribeHistoryLine(const std::string& line);

class HistoryLog {
 public:
  explicit HistoryLog(std::filesystem::path file) : file_(std::move(file)) {}

  // $XDG_STATE_HOME/rirud-uvariza/history.jsonl (history-simulated.jsonl for the simulated
  // device); without an absolute XDG_STATE_HOME, under ~/.local/state. Empty when neither that
  // nor a home folder is known.
  static std::filesystem::path DefaultFile(HistoryKind kind);

  const std::filesystem::path& File() const { return file_; }

  // Appends the entry as one line, creating the folders as needed, whole or not at all: a line
  // that cannot be written whole (a full disk) is taken back, and the file is left as it was.
  // Returns an empty string, or a message naming the file, the failed call and the system's
  // reason.
  std::string Append(const HistoryEntry& entry) const;

  struct Contents {
    std::vector<std::string> entries;  // the lines that are entries, oldest first
    int unreadableLines = 0;           // lines that are not entries (a torn or edited line)
    std::string error;                 // set when the file exists but cannot be read
  };
  // A missing file is an empty history.
  Contents Read() const;

 private:
  std::filesystem::path file_;
};

// --history: the entries, one per line (as stored with `json`, else as DescribeHistoryLine puts
// them); problems go to `errors`. Returns the exit status: 0, or 1 when the file cannot be read.
int PrintHistory(const HistoryLog& log, bool json, std::ostream& out, std::ostream& errors);
