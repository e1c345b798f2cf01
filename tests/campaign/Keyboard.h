#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/frontend/LineSource.h"

namespace campaign {

// Standard input of a program run in process, typed by the campaign's user. As in a pipe, what is
// typed before the program reads waits for it; nothing reaches it after it stopped reading.
class Keyboard {
 public:
  // What the program starts its reading with (ProgramSurroundings::readAnswers).
  StartLineSource Source();

  // False when the line can no longer reach the program: its input has ended.
  bool Type(const std::string& line);
  void EndInput();  // once; nothing is typed after it

 private:
  class Reading;

  std::mutex mutex_;
  std::function<void(std::string)> line_;  // set while the program reads
  std::function<void()> ended_;
  std::vector<std::string> waiting_;  // typed before the program reads
  bool inputEnded_ = false;
};

}  // namespace campaign
