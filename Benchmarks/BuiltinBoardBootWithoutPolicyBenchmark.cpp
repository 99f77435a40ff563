// Boots per second of the built-in board on the host image without the
// disable-policy step: the cost of a boot and its short service calls, which is
// what a sweep over many boards pays for each.
#include "BuiltinBoardBoot.h"

namespace {

void BM_BuiltinBoardBootWithoutDisablePolicy(benchmark::State &state) {
  sbbench::BootsPerSecond(state, sbbench::BuiltinBoardFile(false));
}
BENCHMARK(BM_BuiltinBoardBootWithoutDisablePolicy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
