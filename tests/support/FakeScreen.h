#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

// Test support: what a terminal shows for the bytes the terminal front end writes.
namespace testsupport {

// The rows a terminal would show for what was written to it: carriage return, line feed, erase
// to the end of the row, cursor up, save and restore of the cursor. Columns are counted in bytes,
// which is enough for ASCII texts; a row longer than the width would be a fault of its own.
class FakeScreen {
 public:
  void Feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\x1b') {
        const std::string rest = bytes.substr(i + 1, 2);
        if (rest.starts_with("[K")) {
          Row().resize(std::min(Row().size(), column_));
          i += 2;
        } else if (rest.starts_with("[A")) {
          if (row_ > 0) --row_;
          i += 2;
        } else if (rest.starts_with("7")) {
          saved_ = {row_, column_};
          i += 1;
        } else if (rest.starts_with("8")) {
          row_ = saved_.first;
          column_ = saved_.second;
          i += 1;
        } else {
          unknown_ = true;
        }
      } else if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        ++row_;
        column_ = 0;
      } else {
        std::string& row = Row();
        if (row.size() <= column_) row.resize(column_, ' ');
        if (column_ < row.size()) {
          row[column_] = c;
        } else {
          row += c;
        }
        ++column_;
      }
    }
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows = rows_;
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

  // An escape the terminal front end does not write was seen.
  bool UnknownEscape() const { return unknown_; }

 private:
  std::string& Row() {
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    return rows_[row_];
  }

  bool unknown_ = false;
  std::vector<std::string> rows_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  std::pair<std::size_t, std::size_t> saved_{0, 0};
};

}  // namespace testsupport
