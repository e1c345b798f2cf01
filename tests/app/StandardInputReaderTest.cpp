#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/frontend/StandardInputReader.h"
#include "platform/io/Warning.h"

namespace {

// Feeds `input` to a reader through a pipe and collects the lines it hands on and what it warns.
struct Fed {
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  bool ended = false;
};

Fed Feed(const std::vector<std::string>& chunks) {
  Fed fed;
  std::mutex mutex;
  std::condition_variable changed;
  platform::SetWarningSink([&](std::string_view line) { fed.warnings.emplace_back(line); });
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  {
    StandardInputReader reader(
        [&](std::string line) {
          std::lock_guard<std::mutex> lock(mutex);
          fed.lines.push_back(std::move(line));
        },
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          fed.ended = true;
          changed.notify_all();
        },
        fds[0]);
    for (const std::string& chunk : chunks) {
      for (std::size_t done = 0; done < chunk.size();) {
        const ssize_t n = write(fds[1], chunk.data() + done, chunk.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
    close(fds[1]);
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return fed.ended; }));
  }
  close(fds[0]);
  platform::SetWarningSink(nullptr);
  return fed;
}

TEST(StandardInputReader, LinesComeWithoutTheirLineBreaksAndTheLastOneWithoutOne) {
  const Fed fed = Feed({"upgrade now\r\n1", "\n\nclo", "se"});
  EXPECT_EQ(fed.lines, (std::vector<std::string>{"upgrade now", "1", "", "close"}));
  EXPECT_TRUE(fed.warnings.empty());
}

// Endless input without a line break (`head -c 200M /dev/zero |`) is skipped as it comes, not
// kept and searched again at every read; the lines after it are answers as before.
TEST(StandardInputReader, ALineOverTheLimitIsSkippedWholeWithOneMessage) {
  const std::string limit(StandardInputReader::kMaxLineBytes, 'a');
  const std::string endless(8 << 20, '\0');
  const Fed fed = Feed({limit + "\n", endless, endless + "\n", "1\n", limit + "b\n", "close"});
  ASSERT_EQ(fed.lines.size(), 3u);
  EXPECT_EQ(fed.lines[0], limit);
  EXPECT_EQ(fed.lines[1], "1");
  EXPECT_EQ(fed.lines[2], "close");
  EXPECT_EQ(fed.warnings, std::vector<std::string>{"rirud-uvariza: standard input: a line longer than 4096 bytes "
                                                   "answers nothing and is skipped, as is any later one\n"});
}

}  // namespace
