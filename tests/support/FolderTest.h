#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/TemporaryFolder.h"

namespace testsupport {

// A test with a folder of its own under /tmp, made before each test and removed after it, for
// the program's runtime files, state and settings, so that nothing of the user's is touched.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    made_.emplace();
    ASSERT_FALSE(made_->Path().empty()) << "mkdtemp: " << std::strerror(errno);
    folder_ = made_->Path();
  }
  void TearDown() override { made_.reset(); }

  std::string folder_;

 private:
  std::optional<TemporaryFolder> made_;
};

}  // namespace testsupport
