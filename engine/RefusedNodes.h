#pragma once

#include <map>
#include <string>

#include "platform/Clock.h"

// Device nodes whose open was refused for want of permission, and whether the refusal lasts.
//
// udev sets a new node's owner, mode and access list while it handles the node's event, and
// lists it as initialised a moment before its last rules have run: an open in that moment is
// refused, although the rules will grant access. Only a node refused again at least
// kLastingRefusalMs after its first refusal, with no open between, is one the user must be told
// to grant access to.
class RefusedNodes {
 public:
  static constexpr platform::Millis kLastingRefusalMs = 1000;

  // Notes a refused open of `node` at `now`. True exactly when this refusal is the one that
  // shows the refusal lasts: once per run of refusals, so the user is told once.
  bool NoteRefusal(const std::string& node, platform::Millis now);

  // Whether the refusals of `node` have lasted.
  bool Lasting(const std::string& node) const;

  // `node` was opened: a later refusal starts a new run.
  void NoteOpened(const std::string& node);

 private:
  struct Refusals {
    platform::Millis first = 0;
    bool lasting = false;
  };
  std::map<std::string, Refusals> nodes_;
};
