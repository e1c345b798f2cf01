#pragma once

#include <atomic>
#include <cstdint>

namespace campaign {

// The order in which things happened in a run, across threads: every write to a device and every
// screen takes the next number. With the clock running one thread at a time, the numbers come in
// the same order on every run of a world.
class Timeline {
 public:
  std::uint64_t Next() { return next_.fetch_add(1) + 1; }

 private:
  std::atomic<std::uint64_t> next_{0};
};

}  // namespace campaign
