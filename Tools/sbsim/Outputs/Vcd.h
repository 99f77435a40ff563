// Value-change dumps (IEEE 1364 VCD) on the virtual timescale, 1 ns a tick.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Clock.h"

namespace sbsim {

struct VcdSignal {
  std::string scope;  // the module the signal is listed under, e.g. "board"
  std::string name;
  unsigned width = 1;
  std::optional<uint64_t> initial;                  // nothing: unknown (x) until the first change
  std::vector<std::pair<TimeNs, uint64_t>> changes;  // in time order
};

// The whole dump; endNs marks the end of the run (a last timestamp).
std::string WriteVcd(const std::vector<VcdSignal> &signals, TimeNs endNs);

}  // namespace sbsim
