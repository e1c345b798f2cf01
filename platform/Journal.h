#pragma once

#include <string>
#include <vector>

namespace platform {

// One field of a journal entry: NAME=value. Names are upper-case letters, digits and '_', not
// starting with '_'.
struct JournalField {
  std::string name;
  std::string value;
};

// The system's log of entries made of named fields (the systemd journal): where a user finds,
// later and without a terminal, what went wrong, and what tools search by field.
class Journal {
 public:
  virtual ~Journal() = default;
  // Sends one entry. On a machine without a journal the entry is dropped: the program's messages
  // on standard error stay its first report.
  virtual void Send(const std::vector<JournalField>& fields) = 0;
};

}  // namespace platform
