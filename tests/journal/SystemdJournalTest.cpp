// What sd_journal_sendv puts on the journal's socket, read by a stand-in for the journal: a
// datagram socket at /run/systemd/journal/socket in a private mount namespace of a child process,
// so that the machine's own /run (and journal, if any) is never touched.

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/journal/SystemdJournal.h"

namespace {

constexpr char kSocket[] = "/run/systemd/journal/socket";

// Exit statuses of the child.
constexpr int kReceived = 0;
constexpr int kNoNamespace = 77;
constexpr int kBroken = 78;

// In the child: a private /run with the stand-in socket, unless `withJournal` is false (a machine
// without a journal); the entry is sent, and what arrived within five seconds is written to `out`.
int SendInPrivateRun(const std::vector<platform::JournalField>& fields, bool withJournal, int out) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
    return kNoNamespace;
  }
  if (!withJournal) {
    platform::SystemdJournal().Send(fields);  // must neither fail nor hang
    return kReceived;
  }
  if (mkdir("/run/systemd", 0755) != 0 || mkdir("/run/systemd/journal", 0755) != 0) return kBroken;
  const int journal = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kSocket);
  if (journal < 0 || bind(journal, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return kBroken;
  platform::SystemdJournal().Send(fields);
  pollfd ready{journal, POLLIN, 0};
  if (poll(&ready, 1, 5000) != 1) return kBroken;
  std::vector<char> datagram(1 << 16);
  const ssize_t size = recv(journal, datagram.data(), datagram.size(), 0);
  if (size <= 0 || write(out, datagram.data(), static_cast<std::size_t>(size)) != size) return kBroken;
  return kReceived;
}

struct Sent {
  int status = kBroken;
  std::string datagram;
};

Sent SendFromChild(const std::vector<platform::JournalField>& fields, bool withJournal = true) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    _exit(SendInPrivateRun(fields, withJournal, pipeFds[1]));
  }
  close(pipeFds[1]);
  Sent sent;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) sent.datagram.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  sent.status = WIFEXITED(status) ? WEXITSTATUS(status) : kBroken;
  return sent;
}

// The journal's native format for values without line breaks: NAME=value, one a line.
std::map<std::string, std::string> Fields(const std::string& datagram) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start < datagram.size()) {
    const std::size_t end = datagram.find('\n', start);
    const std::string line = datagram.substr(start, end - start);
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

TEST(SystemdJournal, SendsEveryFieldAsItIsToTheJournalSocket) {
  const Sent sent = SendFromChild({{"MESSAGE", "write block 100 of 256 to /dev/hidraw2: No such device"},
                                   {"SYSLOG_IDENTIFIER", "rirud-uvariza"},
                                   {"RIRUD_UVARIZA_BLOCK", "100"},
                                   {"ERRNO", "19"}});
  if (sent.status == kNoNamespace) GTEST_SKIP() << "no private mount namespace here (unshare needs root)";
  ASSERT_EQ(sent.status, kReceived) << "nothing reached the stand-in journal";
  const std::map<std::string, std::string> fields = Fields(sent.datagram);
  EXPECT_EQ(fields.at("MESSAGE"), "write block 100 of 256 to /dev/hidraw2: No such device");
  EXPECT_EQ(fields.at("SYSLOG_IDENTIFIER"), "rirud-uvariza");
  EXPECT_EQ(fields.at("RIRUD_UVARIZA_BLOCK"), "100");
  EXPECT_EQ(fields.at("ERRNO"), "19");
}

TEST(SystemdJournal, WithoutAJournalTheEntryIsDroppedQuietly) {
  const Sent sent = SendFromChild({{"MESSAGE", "nobody listens"}}, /*withJournal=*/false);
  if (sent.status == kNoNamespace) GTEST_SKIP() << "no private mount namespace here (unshare needs root)";
  EXPECT_EQ(sent.status, kReceived);
}

}  // namespace
