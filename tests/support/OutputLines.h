#pragma once

#include <string>
#include <vector>

// Reading what a program printed.
namespace testsupport {

// The lines of `output`, without their line breaks; a last line without a break counts too.
inline std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    lines.push_back(output.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The screen lines of a --headless run's JSON output: every line but the result line at its end.
inline std::vector<std::string> ScreenLines(const std::string& output) {
  std::vector<std::string> screens;
  for (std::string& line : Lines(output)) {
    if (line.starts_with("{\"dialog\":")) screens.push_back(std::move(line));
  }
  return screens;
}

// The screens that wait for the user (those with buttons) of a --headless run, in order. Which
// screens are painted while the program works in between (a moving bar, a message replaced a
// moment later) depends on timing; these do not.
inline std::vector<std::string> ScreensWithButtons(const std::string& output) {
  std::vector<std::string> screens;
  for (std::string& line : ScreenLines(output)) {
    if (line.find("\"buttons\":[]") != std::string::npos) continue;
    if (screens.empty() || screens.back() != line) screens.push_back(std::move(line));
  }
  return screens;
}

}  // namespace testsupport
