#pragma once

#include <map>
#include <string>

#include "tests/campaign/WorldRun.h"

namespace campaign {

// How often each kind of world, fault, action and ending was drawn or seen, so that a long run
// shows the campaign covers what it claims.
class Tally {
 public:
  void Count(const RunObservation& run);
  void Add(const Tally& other);

  // One line per feature: its count and its share of the runs.
  std::string Table() const;

  // The counts as "name=count;..." and back, to hand them between processes.
  std::string Serialize() const;
  static Tally Parse(const std::string& text);

 private:
  void Bump(const std::string& feature) { ++counts_[feature]; }

  long runs_ = 0;
  std::map<std::string, long> counts_;
};

}  // namespace campaign
