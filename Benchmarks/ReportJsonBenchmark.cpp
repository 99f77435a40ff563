// Rendering the built-in board's report model as the JSON report, as `sbsim
// run --json` prints it, apart from the boot that produced it.
#include "BuiltinBoardBoot.h"

namespace {

void BM_ReportJson(benchmark::State &state) {
  sbbench::RenderingTime(state, [](const sbsim::Report &report) { return sbsim::ReportJsonText(report, 2); });
}
BENCHMARK(BM_ReportJson)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
