/*
 * Answers the terminal front end's questions: the terminal's width, whether TERM takes cursor
 * escapes, whether two descriptors share a terminal, and how often it was resized. The width comes
 * from TIOCGWINSZ, then COLUMNS, then 80. The resize count lives in an atomic that a SIGWINCH
 * handler increments; the handler is installed on the first TerminalResizes call, so earlier
 * resizes are not counted.
 */
#include "platform/text/TerminalSize.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {
namespace {

constexpr std::size_t kDefaultColumns = 80;

// Written by the signal handler and read by TerminalResizes; relaxed order suffices since only the
// count is compared.
std::atomic<unsigned> resizes{0};

void CountResize(int /*signal*/) { resizes.fetch_add(1, std::memory_order_relaxed); }

bool HasTerminfoEntry(std::string_view term) {
  std::vector<std::string> folders = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  if (const char* own = std::getenv("TERMINFO"); own != nullptr && own[0] != '\0') folders.insert(folders.begin(), own);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    folders.push_back(std::string(home) + "/.terminfo");
  }
  std::error_code error;
  for (const std::string& folder : folders) {
    // Compiled entries sit under their first letter: xterm-kitty is looked for as x/xterm-kitty in
    // TERMINFO, the system folders, then ~/.terminfo. Passing an error_code keeps exists from
    // throwing.
    const std::filesystem::path entry = std::filesystem::path(folder) / std::string(1, term[0]) / std::string(term);
    if (std::filesystem::exists(entry, error)) return true;
  }
  return false;
}

}  // namespace

std::size_t TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    std::size_t value = 0;
    const std::string_view text = columns;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // COLUMNS counts only when all of it is a number from 1 to 9999: "120x" or "0" falls back to
    // 80.
    if (error == std::errc() && end == text.data() + text.size() && value > 0 && value < 10000) return value;
  }
  return kDefaultColumns;
}

bool TerminalTakesEscapes(const char* term) {
  if (term == nullptr || term[0] == '\0') return false;
  const std::string_view name = term;
  if (name == "dumb" || name.find('/') != std::string_view::npos) return false;
  // Families that all handle these escapes, also where their terminfo entry is not installed.
  for (const std::string_view family : {"xterm", "screen", "tmux", "rxvt", "linux", "vt100", "vt102", "vt220",
                                        "alacritty", "foot", "kitty", "konsole", "gnome", "st-", "wezterm"}) {
    if (name.starts_with(family)) return true;
  }
  return HasTerminfoEntry(name);
}

bool SameTerminal(int fd, int other) {
  struct stat one {};
  struct stat two {};
  // Checking isatty first means st_rdev is compared only between terminals, where it identifies
  // the device.
  return isatty(fd) != 0 && isatty(other) != 0 && fstat(fd, &one) == 0 && fstat(other, &two) == 0 &&
         one.st_rdev == two.st_rdev;
}

unsigned TerminalResizes() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = CountResize;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR;
    // the local static installs the handler once.
    action.sa_flags = SA_RESTART;
    return sigaction(SIGWINCH, &action, nullptr) == 0;
  }();
  (void)installed;
  return resizes.load(std::memory_order_relaxed);
}

}  // namespace platform
