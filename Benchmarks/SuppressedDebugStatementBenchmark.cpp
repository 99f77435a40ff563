// A suppressed debug statement on the host image: DEBUG ((DEBUG_INFO, ...))
// while the current level is DEBUG_ERROR only. Its instruction count comes from
// callgrind (see docs/ARCHITECTURE.md); this gives its host time.
#include "DebugProbeBoard.h"

namespace {

void BM_SuppressedStatement(benchmark::State &state) {
  sbbench::SuppressedCallTime(state, [](const DebugProbe &probe) { probe.DebugStatement(0x40, "suppressed"); });
}
BENCHMARK(BM_SuppressedStatement);

}  // namespace

BENCHMARK_MAIN();
