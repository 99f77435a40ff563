// A suppressed debug statement on the host image: DEBUG ((DEBUG_INFO, ...))
// while the current level is DEBUG_ERROR only. Its instruction count comes from
// callgrind (see docs/ARCHITECTURE.md); this gives its host time.
#include <benchmark/benchmark.h>

#include "DebugProbeBoard.h"

namespace {

void BM_SuppressedStatement(benchmark::State &state) {
  sbbench::ProbeBoard board(0x80000000);
  const auto &ports = board.simulated.machine().recorder().ports;
  size_t before = ports.size();
  for (auto _ : state) {
    board.probe->DebugStatement(0x40, "suppressed");
  }
  if (ports.size() != before) {
    state.SkipWithError("a suppressed statement touched a port");
  }
}
BENCHMARK(BM_SuppressedStatement);

}  // namespace

BENCHMARK_MAIN();
