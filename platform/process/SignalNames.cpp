#include "platform/process/SignalNames.h"

#include <csignal>

namespace platform {
namespace {

struct Named {
  int number;
  const char* name;
};

constexpr Named kNames[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"},     {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},     {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
    {SIGSEGV, "SIGSEGV"},     {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"},   {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
    {SIGSTKFLT, "SIGSTKFLT"}, {SIGCHLD, "SIGCHLD"}, {SIGCONT, "SIGCONT"},   {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},
    {SIGTTIN, "SIGTTIN"},     {SIGTTOU, "SIGTTOU"}, {SIGURG, "SIGURG"},     {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},
    {SIGSYS, "SIGSYS"},
};

// Appends `text` to out[at..], keeping room for the terminating zero.
std::size_t Append(const char* text, char* out, std::size_t size, std::size_t at) {
  while (*text != '\0' && at + 1 < size) out[at++] = *text++;
  return at;
}

std::size_t AppendNumber(int value, char* out, std::size_t size, std::size_t at) {
  char digits[12];
  int count = 0;
  unsigned rest = value < 0 ? static_cast<unsigned>(-value) : static_cast<unsigned>(value);
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0 && count < 11);
  if (value < 0 && at + 1 < size) out[at++] = '-';
  while (count > 0 && at + 1 < size) out[at++] = digits[--count];
  return at;
}

}  // namespace

std::size_t SignalName(int signal, char* out, std::size_t size) {
  if (size == 0) return 0;
  std::size_t at = 0;
  const char* known = nullptr;
  for (const Named& named : kNames) {
    if (named.number == signal) known = named.name;
  }
  if (known != nullptr) {
    at = Append(known, out, size, at);
  } else if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    at = Append("SIGRTMIN+", out, size, at);
    at = AppendNumber(signal - SIGRTMIN, out, size, at);
  } else {
    at = Append("signal ", out, size, at);
    at = AppendNumber(signal, out, size, at);
  }
  out[at] = '\0';
  return at;
}

std::string SignalName(int signal) {
  char name[32];
  const std::size_t length = SignalName(signal, name, sizeof name);
  return std::string(name, length);
}

}  // namespace platform
