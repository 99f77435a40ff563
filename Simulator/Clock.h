// The machine's one clock, in virtual nanoseconds. Nothing in the simulator reads
// the host clock: port accesses and devices advance this one, and tests advance it.
#pragma once
#include <cstdint>

namespace sbsim {

using TimeNs = uint64_t;
constexpr TimeNs kNsPerUs = 1000;
constexpr TimeNs kNsPerMs = 1000 * kNsPerUs;
constexpr TimeNs kNsPerSecond = 1000 * kNsPerMs;

class Clock {
 public:
  TimeNs Now() const { return now_; }
  void Advance(TimeNs ns) { now_ += ns; }

 private:
  TimeNs now_ = 0;
};

}  // namespace sbsim
