// DebugPrint called directly with a level the current one masks off, with
// arguments that would need formatting: nothing is formatted.
#include "DebugProbeBoard.h"

namespace {

void BM_SuppressedDebugPrint(benchmark::State &state) {
  sbbench::SuppressedCallTime(state, [](const DebugProbe &probe) {
    probe.DebugPrint(0x40, "%a: 0x%x (%r)\n", "name", 0x1234, EFI_INVALID_PARAMETER);
  });
}
BENCHMARK(BM_SuppressedDebugPrint);

}  // namespace

BENCHMARK_MAIN();
