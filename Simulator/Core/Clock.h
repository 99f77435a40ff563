// The machine's one clock, in virtual nanoseconds. Nothing in the simulator reads
// the host clock: port accesses and devices advance this one, and tests advance it.
#pragma once
#include <cstdint>

namespace sbsim {

using TimeNs = uint64_t;
constexpr TimeNs kNsPerUs = 1000;
constexpr TimeNs kNsPerMs = 1000 * kNsPerUs;
constexpr TimeNs kNsPerSecond = 1000 * kNsPerMs;
// Virtual time stops here instead of wrapping: 2^62 ns, about 146 years, far past
// any budget of a run.
constexpr TimeNs kMaxTimeNs = TimeNs{1} << 62;

// a + b, or kMaxTimeNs when that would pass it.
constexpr TimeNs SaturatingAdd(TimeNs a, TimeNs b) {
  return a >= kMaxTimeNs || b >= kMaxTimeNs - a ? kMaxTimeNs : a + b;
}
// A number of microseconds in nanoseconds, saturating at kMaxTimeNs.
constexpr TimeNs MicrosecondsToNs(uint64_t us) { return us >= kMaxTimeNs / kNsPerUs ? kMaxTimeNs : us * kNsPerUs; }

class Clock {
 public:
  TimeNs Now() const {
    SettleDeferred();
    return now_;
  }
  void Advance(TimeNs ns) {
    SettleDeferred();
    now_ = SaturatingAdd(now_, ns);
  }
  // Advance for a caller that knows the sum stays below kMaxTimeNs and that
  // nothing is deferred (below).
  void AdvanceBelowEnd(TimeNs ns) { now_ += ns; }

  // Accesses made ahead of the clock (the host image's primitive answering a
  // busy wait's counter reads on its own) while *deferring is true: whoever
  // reads or moves the time first has settle(context) take them in, so that
  // every reader finds the time, and the record made with it, as if each
  // access had been made in full. Every record entry is made with the time.
  void DeferTo(const bool *deferring, void (*settle)(void *), void *context) {
    deferring_ = deferring;
    settle_ = settle;
    settleContext_ = context;
  }
  // The time, and Advance, for the machine's access path, which settles at
  // its entry and is kept free of calls.
  TimeNs NowSettled() const { return now_; }
  void AdvanceSettled(TimeNs ns) { now_ = SaturatingAdd(now_, ns); }
  void SettleDeferred() const {
    if (deferring_ != nullptr && *deferring_) [[unlikely]] {
      settle_(settleContext_);
    }
  }

 private:
  TimeNs now_ = 0;
  const bool *deferring_ = nullptr;
  void (*settle_)(void *) = nullptr;
  void *settleContext_ = nullptr;
};

}  // namespace sbsim
