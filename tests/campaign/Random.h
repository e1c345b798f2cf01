#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

namespace campaign {

// The campaign's only source of chance: SplitMix64 from a seed, with the few draws a world
// needs written out here, so that a seed draws the same world with any standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // 0 .. n-1; n must not be 0.
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }
  // low .. high, both included.
  std::int64_t Between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(high - low + 1)));
  }
  // True in `percent` of the draws.
  bool Percent(int percent) { return static_cast<int>(Below(100)) < percent; }

  template <class T>
  const T& Pick(std::span<const T> items) {
    return items[Below(items.size())];
  }
  template <class T>
  T Pick(std::initializer_list<T> items) {
    return *(items.begin() + Below(items.size()));
  }

 private:
  std::uint64_t state_;
};

}  // namespace campaign
