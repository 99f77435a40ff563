// The port accesses as tests compare them: one PortOp an access (a recorded run
// of identical accesses counts as its count), printed readably when an
// expectation fails, and a cursor over the record that hands out what was
// accessed since the last look.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "Core/Recorder.h"

namespace sbtest {

struct PortOp {
  uint16_t port;
  uint8_t width;  // 8, 16 or 32
  sbsim::Direction direction;
  uint32_t value;
  bool operator==(const PortOp &) const = default;
};

constexpr PortOp In8(uint16_t port, uint32_t value) { return {port, 8, sbsim::Direction::Read, value}; }
constexpr PortOp Out8(uint16_t port, uint32_t value) { return {port, 8, sbsim::Direction::Write, value}; }
constexpr PortOp In32(uint16_t port, uint32_t value) { return {port, 32, sbsim::Direction::Read, value}; }
constexpr PortOp Out32(uint16_t port, uint32_t value) { return {port, 32, sbsim::Direction::Write, value}; }

inline void PrintTo(const PortOp &op, std::ostream *out) {
  char text[48];
  std::snprintf(text, sizeof text, "%s%u 0x%X = 0x%X", op.direction == sbsim::Direction::Read ? "in" : "out",
                unsigned{op.width}, op.port, op.value);
  *out << text;
}

inline std::ostream &operator<<(std::ostream &out, const PortOp &op) {
  PrintTo(op, &out);
  return out;
}

// The accesses of record entries [from, end) to ports in [first, last], one
// element an access with its own time (a run of identical polls gives one each).
inline std::vector<sbsim::PortAccess> PortEntries(const sbsim::Recorder &recorder, size_t from = 0,
                                                  uint16_t first = 0, uint16_t last = 0xFFFF) {
  std::vector<sbsim::PortAccess> accesses;
  const std::vector<sbsim::PortAccess> &ports = recorder.ports;
  for (size_t i = from; i < ports.size(); i++) {
    if (ports[i].port < first || ports[i].port > last) {
      continue;
    }
    for (uint32_t k = 0; k < ports[i].count; k++) {
      const sbsim::PortAccess &run = ports[i];
      accesses.push_back({run.TimeOf(k), run.port, run.width, run.direction, run.ValueOf(k), run.device});
    }
  }
  return accesses;
}

// The same accesses as PortOps, without their times, for comparing sequences.
inline std::vector<PortOp> PortOps(const sbsim::Recorder &recorder, size_t from = 0, uint16_t first = 0,
                                   uint16_t last = 0xFFFF) {
  std::vector<PortOp> ops;
  for (const sbsim::PortAccess &access : PortEntries(recorder, from, first, last)) {
    ops.push_back({access.port, access.width, access.direction, access.value});
  }
  return ops;
}

// Hands out the accesses recorded since the previous call (the first call:
// since the cursor was made).
class PortTrace {
 public:
  explicit PortTrace(const sbsim::Recorder &recorder) : recorder_(recorder), seen_(recorder.ports.size()) {}

  std::vector<PortOp> Next() {
    std::vector<PortOp> ops = PortOps(recorder_, seen_);
    seen_ = recorder_.ports.size();
    return ops;
  }

 private:
  const sbsim::Recorder &recorder_;
  size_t seen_;
};

}  // namespace sbtest
