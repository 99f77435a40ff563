// Rendering the built-in board's report model as the JSON report, as `sbsim
// run --json` prints it, apart from the boot that produced it.
#include "BuiltinBoardBoot.h"

namespace {

void BM_ReportJson(benchmark::State &state) {
  std::optional<sbsim::Report> report = sbbench::BootAndReport(sbbench::BuiltinBoardFile(true), sbbench::HostImageRun());
  if (!report) {
    state.SkipWithError("the host image did not load");
    return;
  }
  for (auto _ : state) {
    std::string text =
        sbsim::ReportJson(*report).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReportJson)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
