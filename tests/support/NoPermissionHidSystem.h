#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/HidSystem.h"

namespace testsupport {

// Lists and describes interfaces, but refuses to open any for reading or writing, as a
// device node without permission for the user does (or, with another error, one that fails).
// With `refusals` set, only that many opens are refused, as for a node udev is still setting up.
class NoPermissionHidSystem final : public platform::HidSystem {
 public:
  explicit NoPermissionHidSystem(platform::HidSystem& inner, int openError = EACCES, int refusals = -1)
      : inner_(inner), openError_(openError), refusalsLeft_(refusals) {}
  std::vector<platform::HidInterfaceInfo> ListInterfaces() override { return inner_.ListInterfaces(); }
  std::unique_ptr<platform::HidDevice> Open(const std::string& path, bool read, bool write, int& error) override {
    if ((read || write) && refusalsLeft_ != 0) {
      if (refusalsLeft_ > 0) --refusalsLeft_;
      error = openError_;
      return nullptr;
    }
    return inner_.Open(path, read, write, error);
  }
  void SetEventHandler(std::function<void(const platform::HidEvent&)> handler) override {
    inner_.SetEventHandler(std::move(handler));
  }

 private:
  platform::HidSystem& inner_;
  const int openError_;
  int refusalsLeft_;
};

}  // namespace testsupport
