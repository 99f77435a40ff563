// Boots per second of the built-in board on the host image without the
// disable-policy step: the cost of a boot and its short service calls, which is
// what a sweep over many boards pays for each; and the same with every poll
// simulated (`--exact`), the figure the idle-poll skip is measured against.
#include "BuiltinBoardBoot.h"

namespace {

void BM_BuiltinBoardBootWithoutDisablePolicy(benchmark::State &state) {
  sbbench::BootsPerSecond(state, sbbench::BuiltinBoardFile(false));
}
BENCHMARK(BM_BuiltinBoardBootWithoutDisablePolicy)->Unit(benchmark::kMicrosecond);

void BM_BuiltinBoardBootWithoutDisablePolicyExact(benchmark::State &state) {
  sbbench::BootsPerSecond(state, sbbench::BuiltinBoardFile(false), true);
}
BENCHMARK(BM_BuiltinBoardBootWithoutDisablePolicyExact)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
