#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/io/FileDescriptor.h"

namespace platform {

// Keeps two updaters of one user apart. The first instance holds a lock file and answers pings
// on a Unix socket beside it (in $XDG_RUNTIME_DIR, else /tmp/rirud-uvariza-<uid>, used only
// when it is this user's private folder); a later start pings it, which asks the running
// instance to bring its window to the front, and then ends. Without a usable folder each
// device's own lock (taken when the device is opened) is what keeps two updaters off one device.
class SingleInstance {
 public:
  // The answer that identifies a running instance.
  static constexpr unsigned kPingReply = 0x2A3B4C5D;

  enum class Outcome {
    First,          // this process is the only instance; Claim's result holds the lock
    OtherAnswered,  // another instance runs and was asked to come to the front
    OtherSilent,    // another instance holds the lock but did not answer in time
    Unguarded,      // no folder for the lock (standard error says why, once): go on without it
  };

  struct ClaimResult {
    Outcome outcome;
    std::unique_ptr<SingleInstance> instance;  // set only for Outcome::First
  };

  // `folder` empty: the user's runtime folder. `onPing` runs on the listener thread of the first
  // instance whenever a later start pings it (post to the UI thread from there).
  static ClaimResult Claim(std::function<void()> onPing, std::string folder = {});

  // Where the lock lives when Claim is given no folder: `runtimeDir` ($XDG_RUNTIME_DIR) when it
  // is an absolute path to a folder, else `fallback`, made when missing, when it is a private
  // folder (IsPrivateFolder). Nothing when neither will do; `problem` then says what is wrong
  // with `fallback` ("belongs to user 1000, not to this user").
  static std::optional<std::string> ChooseFolder(const char* runtimeDir, const std::string& fallback,
                                                 std::string& problem);

  // Whether `folder` is a real folder (not a symlink) owned by this user with mode 0700: one that
  // another local user cannot have made to turn every start away. Otherwise `problem` says why.
  static bool IsPrivateFolder(const std::string& folder, std::string& problem);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(FileDescriptor lockFd, FileDescriptor listenFd, FileDescriptor stopFd, std::string socketPath,
                 std::function<void()> onPing);
  void Listen();

  FileDescriptor lockFd_;  // holds the lock while open
  FileDescriptor listenFd_;
  FileDescriptor stopFd_;  // an eventfd that ends the listener
  std::string socketPath_;
  std::function<void()> onPing_;
  std::thread listener_;
};

}  // namespace platform
