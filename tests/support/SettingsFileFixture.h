#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/TemporaryFolder.h"

namespace testsupport {

// A settings file of the test's own, in a fresh folder that is removed afterwards.
class SettingsFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(made_.Path().empty()) << "mkdtemp failed";
    folder_ = made_.Path();
    file_ = folder_ / "settings.conf";
  }

  void Write(const std::string& content) const { std::ofstream(file_, std::ios::binary) << content; }

  std::string Read() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;

 private:
  TemporaryFolder made_{"rirud-settings"};
};

}  // namespace testsupport
