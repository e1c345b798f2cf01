#include "app/frontend/ScreenshotWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/io/SafeFile.h"
#include "platform/io/Warning.h"
#include "toolkit/graphics/PngWriter.h"

ScreenshotWriter::ScreenshotWriter(std::string folder, Save save)
    : folder_(std::move(folder)),
      save_(save ? std::move(save) : [](const std::string& path, const platform::Surface& image) {
        std::string error;
        return platform::WritePng(image, path, &error) ? std::string() : error;
      }),
      thread_([this] { Run(); }) {}

ScreenshotWriter::~ScreenshotWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

void ScreenshotWriter::Queue(const std::string& name, platform::Surface image) {
  const std::string path = (std::filesystem::path(folder_) / name).string();
  std::lock_guard<std::mutex> lock(mutex_);
  if (waiting_.size() >= kMaxWaiting) {
    platform::Warn("screenshot %s not saved: %zu earlier ones are still being written", path.c_str(), waiting_.size());
    return;
  }
  waiting_.emplace_back(path, std::move(image));
  changed_.notify_all();
}

void ScreenshotWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
    if (waiting_.empty()) return;
    const auto& [path, image] = waiting_.front();
    lock.unlock();
    const std::string error = save_(path, image);
    if (!error.empty()) platform::Warn("screenshot not saved: %s", error.c_str());
    lock.lock();
    waiting_.pop_front();
  }
}

std::string ScreenshotWriter::CheckFolder(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 && errno == ENOENT) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return "cannot create " + folder + ": " + error.message();
  }
  if (::stat(folder.c_str(), &info) != 0) return "stat " + folder + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return folder + " is " + platform::FileKindName(info.st_mode) + ", not a folder";
  if ((info.st_mode & S_ISVTX) != 0) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  // root can write anywhere anyway: a folder of root's is no one else's.
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    return folder + " belongs to user " + std::to_string(info.st_uid) +
           ", who could replace or remove the screenshots; choose a folder of your own";
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return folder + " has mode " + mode +
           ": other users can write to it and could replace or remove the screenshots; choose a folder only you "
           "can write to, or one with the sticky bit";
  }
  return {};
}
