// Boots per second of the built-in board on the host image, its whole script
// included: what one `sbsim run` costs up to the report model, on one core.
#include "BuiltinBoardBoot.h"

namespace {

void BM_BuiltinBoardBoot(benchmark::State &state) { sbbench::BootsPerSecond(state, sbbench::BuiltinBoardFile(true)); }
BENCHMARK(BM_BuiltinBoardBoot)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
