// DebugPrint called directly with a level the current one masks off, with
// arguments that would need formatting: nothing is formatted.
#include <benchmark/benchmark.h>

#include "DebugProbeBoard.h"

namespace {

void BM_SuppressedDebugPrint(benchmark::State &state) {
  sbbench::ProbeBoard board(0x80000000);
  const auto &ports = board.simulated.machine().recorder().ports;
  size_t before = ports.size();
  for (auto _ : state) {
    board.probe->DebugPrint(0x40, "%a: 0x%x (%r)\n", "name", 0x1234, EFI_INVALID_PARAMETER);
  }
  if (ports.size() != before) {
    state.SkipWithError("a suppressed message touched a port");
  }
}
BENCHMARK(BM_SuppressedDebugPrint);

}  // namespace

BENCHMARK_MAIN();
