#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/TextColumns.h"

// Test support: what a terminal shows for the bytes the terminal front end writes.
namespace testsupport {

// The rows a terminal `columns` wide (0: without limit) would show for what was written to it:
// carriage return, line feed (as a terminal with the usual output processing takes it: to the
// start of the next row), erase to the end of the row, cursor up, save and restore of the
// cursor. Characters take their display width (a CJK character two columns). As xterm does, a
// character written to the last column leaves the cursor there, and the next character starts
// the next row; a wide character that does not fit the row starts the next one too.
class FakeScreen {
 public:
  explicit FakeScreen(std::size_t columns = 0) : columns_(columns) {}

  void Feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const char c = bytes[i];
      if (c == '\x1b') {
        i += Escape(bytes.substr(i + 1, 2));
      } else if (c == '\r') {
        column_ = 0;
        pendingWrap_ = false;
        ++i;
      } else if (c == '\n') {
        ++row_;
        column_ = 0;
        pendingWrap_ = false;
        ++i;
      } else {
        const std::size_t length = CharacterLength(static_cast<unsigned char>(c));
        Put(bytes.substr(i, length));
        i += length;
      }
    }
  }

  // The terminal is made `columns` wide; what it shows already stays as it is.
  void Resize(std::size_t columns) {
    columns_ = columns;
    pendingWrap_ = false;
  }

  // Each row as text; rows at the bottom that hold nothing are left out.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const std::vector<std::string>& cells : rows_) {
      std::string row;
      for (const std::string& cell : cells) row += cell;
      rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

  // An escape the terminal front end does not write was seen.
  bool UnknownEscape() const { return unknown_; }

 private:
  static std::size_t CharacterLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
  }

  // The bytes after ESC; returns how many bytes the escape took, ESC included.
  std::size_t Escape(const std::string& rest) {
    if (rest.starts_with("[K")) {
      Row().resize(std::min(Row().size(), column_));
      return 3;
    }
    if (rest.starts_with("[A")) {
      if (row_ > 0) --row_;
      pendingWrap_ = false;
      return 3;
    }
    if (rest.starts_with("7")) {
      saved_ = {row_, column_, pendingWrap_};
      return 2;
    }
    if (rest.starts_with("8")) {
      row_ = saved_.row;
      column_ = saved_.column;
      pendingWrap_ = saved_.pendingWrap;
      return 2;
    }
    unknown_ = true;
    return 1;
  }

  void Put(const std::string& character) {
    const std::size_t width = character.size() == 1 ? 1 : platform::DisplayWidth(character);
    if (columns_ > 0 && (pendingWrap_ || column_ + width > columns_)) {
      ++row_;
      column_ = 0;
    }
    pendingWrap_ = false;
    std::vector<std::string>& row = Row();
    if (row.size() < column_ + width) row.resize(column_ + width, " ");
    row[column_] = character;
    for (std::size_t i = 1; i < width; ++i) row[column_ + i] = "";  // the wide character's second half
    column_ += width;
    if (columns_ > 0 && column_ >= columns_) {
      column_ = columns_ - 1;
      pendingWrap_ = true;
    }
  }

  std::vector<std::string>& Row() {
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    return rows_[row_];
  }

  struct Cursor {
    std::size_t row = 0;
    std::size_t column = 0;
    bool pendingWrap = false;
  };

  std::size_t columns_;
  bool unknown_ = false;
  std::vector<std::vector<std::string>> rows_;  // each cell one character, or "" after a wide one
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  bool pendingWrap_ = false;
  Cursor saved_;
};

}  // namespace testsupport
