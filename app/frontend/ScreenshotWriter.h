#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "toolkit/graphics/Surface.h"

// Saves the pictures of --screenshots on a thread of its own, so that a slow disk never holds
// the dialog that painted the screen (and with it the worker that waits for the dialog). At most
// kMaxWaiting pictures wait to be written; a screen that comes while they do is not saved, with
// one message. Each picture is written under a temporary name and renamed into place (WritePng).
//
// The writer waits on the disk, not on the program's clock: a slow write must not hold the
// clock's time either.
class ScreenshotWriter {
 public:
  static constexpr std::size_t kMaxWaiting = 4;

  // Writes a picture as the file `path`; returns an empty string or what went wrong.
  using Save = std::function<std::string(const std::string& path, const platform::Surface& image)>;

  // Pictures go into `folder` (see CheckFolder); `save` is for tests, WritePng otherwise.
  explicit ScreenshotWriter(std::string folder, Save save = {});
  // Writes what still waits, then ends: the last screen of a run is saved too.
  ~ScreenshotWriter();
  ScreenshotWriter(const ScreenshotWriter&) = delete;
  ScreenshotWriter& operator=(const ScreenshotWriter&) = delete;

  // Queues `image` as the file `name` in the folder; any thread.
  void Queue(const std::string& name, platform::Surface image);

  // Whether --screenshots may write into `folder`, made here when missing: not when another
  // user can write to it (its owner, its group, everybody), unless it is sticky, where nobody
  // can replace a file of ours. Returns an empty string or why not.
  static std::string CheckFolder(const std::string& folder);

 private:
  void Run();

  const std::string folder_;
  const Save save_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::string, platform::Surface>> waiting_;  // path, picture
  bool stopping_ = false;
  std::thread thread_;
};
