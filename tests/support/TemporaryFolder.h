#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

// A folder of its own under /tmp ("/tmp/<prefix>-XXXXXX"), removed with everything in it when
// the object goes, however the test that made it ends. Path() is empty when mkdtemp failed
// (errno says why).
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& prefix = "rirud-test") {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testsupport
