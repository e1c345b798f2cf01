#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/io/LineReader.h"

namespace {

using platform::LineReader;
using Result = LineReader::Result;

// What a reader with these limits makes of `text`: each result, with the line where there is one.
std::vector<std::string> ReadAll(const std::string& text, std::size_t maxLine, std::uint64_t maxFile) {
  const int fd = memfd_create("lines", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  lseek(fd, 0, SEEK_SET);
  LineReader reader(fd, maxLine, maxFile);
  std::vector<std::string> seen;
  std::string line;
  for (Result result; (result = reader.Next(line)) != Result::kEnd;) {
    const std::string number = std::to_string(reader.LineNumber());
    if (result == Result::kLine) seen.push_back(number + (reader.Whole() ? ":" : "(cut):") + line);
    if (result == Result::kTooLong) seen.push_back(number + ":too long");
    if (result == Result::kTooLarge || result == Result::kError) {
      seen.push_back(result == Result::kTooLarge ? "too large" : "error");
      break;
    }
  }
  close(fd);
  return seen;
}

TEST(LineReader, LinesAreReadWithinTheirLimits) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> seen;
  } cases[] = {
      {"lines", "a\nbb\n\nc\r\n", {"1:a", "2:bb", "3:", "4:c\r"}},
      {"last line cut short", "a\nbc", {"1:a", "2(cut):bc"}},
      {"line of the limit", "12345678\n", {"1:12345678"}},
      {"longer line skipped", "a\n123456789\nb\n", {"1:a", "2:too long", "3:b"}},
      {"endless line", std::string(100000, '\0'), {"too large"}},
      {"file over the limit", std::string(50, 'x') + "\n" + std::string(60, 'y') + "\n", {"1:too long", "too large"}},
      {"file of the limit", "1234\n" + std::string(94, 'z') + "\n", {"1:1234", "2:too long"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.text, 8, 100), c.seen) << c.name;
}

TEST(LineReader, ALineAcrossManyReadsIsWhole) {
  const std::string longLine(100000, 'q');
  EXPECT_EQ(ReadAll(longLine + "\nend\n", 200000, 1 << 20), (std::vector<std::string>{"1:" + longLine, "2:end"}));
}

}  // namespace
