#include "tests/campaign/Keyboard.h"

namespace campaign {

// The program's reading of standard input; typing reaches it only while it lasts.
class Keyboard::Reading final : public LineSource {
 public:
  explicit Reading(Keyboard& keyboard) : keyboard_(keyboard) {}
  ~Reading() override {
    std::lock_guard<std::mutex> lock(keyboard_.mutex_);
    keyboard_.line_ = nullptr;
    keyboard_.ended_ = nullptr;
  }

 private:
  Keyboard& keyboard_;
};

StartLineSource Keyboard::Source() {
  return [this](std::function<void(std::string)> line, std::function<void()> ended) -> std::unique_ptr<LineSource> {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& waiting : waiting_) line(std::move(waiting));
    waiting_.clear();
    if (inputEnded_) {
      ended();
    } else {
      line_ = std::move(line);
      ended_ = std::move(ended);
    }
    return std::make_unique<Reading>(*this);
  };
}

// The program's answer handling runs under the lock, so that it cannot run after the reading
// ended; it never waits on the clock.
bool Keyboard::Type(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (inputEnded_) return false;
  if (line_) {
    line_(line);
  } else {
    waiting_.push_back(line);
  }
  return true;
}

void Keyboard::EndInput() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (inputEnded_) return;
  inputEnded_ = true;
  if (ended_) ended_();
}

}  // namespace campaign
