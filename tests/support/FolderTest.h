#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

// A test with a folder of its own under /tmp, made before each test and removed after it, for
// the program's runtime files, state and settings, so that nothing of the user's is touched.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/rirud-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string folder_;
};

}  // namespace testsupport
