#pragma once

#include <functional>
#include <memory>
#include <string>

// Where the lines a user types come from: standard input in the program (StandardInputReader),
// a script in a test that runs the program in its own process. A source hands each line and then
// the end of input to the functions it was started with, from the moment it is started until it
// is destroyed; once its destructor has returned, neither is called again.
class LineSource {
 public:
  virtual ~LineSource() = default;
};

// Starts a source: `line` gets each line without its line break, `ended` the end of input.
using StartLineSource =
    std::function<std::unique_ptr<LineSource>(std::function<void(std::string)> line, std::function<void()> ended)>;
