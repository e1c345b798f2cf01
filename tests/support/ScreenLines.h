#pragma once

#include <string>
#include <vector>

// Test support for the screens the program prints with --headless, one JSON line each.
namespace testsupport {

inline std::vector<std::string> SplitLines(const std::string& output) {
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

// The screens that wait for the user (those with buttons), in order. Which screens are painted
// while the program works in between (a moving bar, a message replaced a moment later) depends on
// timing; these do not.
inline std::vector<std::string> ScreensWithButtons(const std::string& output) {
  std::vector<std::string> screens;
  for (std::string& line : SplitLines(output)) {
    if (line.find("\"buttons\":[]") != std::string::npos) continue;
    if (screens.empty() || screens.back() != line) screens.push_back(std::move(line));
  }
  return screens;
}

}  // namespace testsupport
