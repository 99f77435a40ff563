// Rendering the built-in board's report model as the text report, apart from
// the boot that produced it.
#include "BuiltinBoardBoot.h"

namespace {

void BM_ReportText(benchmark::State &state) {
  sbbench::RenderingTime(state, [](const sbsim::Report &report) { return sbsim::ReportText(report); });
}
BENCHMARK(BM_ReportText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
