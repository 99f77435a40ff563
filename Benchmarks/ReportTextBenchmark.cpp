// Rendering the built-in board's report model as the text report, apart from
// the boot that produced it.
#include "BuiltinBoardBoot.h"

namespace {

void BM_ReportText(benchmark::State &state) {
  std::optional<sbsim::Report> report = sbbench::BootAndReport(sbbench::BuiltinBoardFile(true), sbbench::HostImageRun());
  if (!report) {
    state.SkipWithError("the host image did not load");
    return;
  }
  for (auto _ : state) {
    std::string text = sbsim::ReportText(*report);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReportText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
