// A board booted with the probe variant of the host image, which exports the
// debug routines as a table so that benchmarks call them as the driver does.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Board/SimulatedBoard.h"
#include "Support/DebugProbe.h"

namespace sbbench {

struct ProbeBoard {
  // level: the current debug level, from the CMOS bytes 0x7A-0x7D.
  explicit ProbeBoard(uint32_t level) : simulated(BoardAt(level)) {
    if (!simulated.Boot(std::string(SB_IMAGE_DIR) + "/DebugProbe.so")) {
      std::fprintf(stderr, "probe image did not boot: %s\n", simulated.machine().loadError().c_str());
      std::abort();
    }
    probe = static_cast<const DebugProbe *>(simulated.machine().ImageSymbol(DEBUG_PROBE_SYMBOL));
  }

  static sbsim::Board BoardAt(uint32_t level) {
    sbsim::Board board;
    board.watchdogNs = 3600 * sbsim::kNsPerSecond;
    for (uint8_t byte = 0; byte < 4; byte++) {
      board.cmos[static_cast<uint8_t>(0x7A + byte)] = static_cast<uint8_t>(level >> (8 * byte));
    }
    return board;
  }

  sbsim::SimulatedBoard simulated;
  const DebugProbe *probe = nullptr;
};

// The host time of a debug call the current level (DEBUG_ERROR only) masks off;
// it must touch no port.
template <typename Call>
void SuppressedCallTime(benchmark::State &state, Call call) {
  ProbeBoard board(0x80000000);
  const auto &ports = board.simulated.machine().recorder().ports;
  size_t before = ports.size();
  for (auto _ : state) {
    call(*board.probe);
  }
  if (ports.size() != before) {
    state.SkipWithError("a suppressed message touched a port");
  }
}

}  // namespace sbbench
