// Full boots of the built-in board per second of host time: build the machine,
// load a fresh image copy, run the entry and the built-in script, take the
// report. Once as given and once without the disable-policy step, whose pulse
// is the longest busy wait of the script.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "BoardFile.h"
#include "Report.h"
#include "Run.h"

namespace {

void Boot(benchmark::State &state, bool withDisablePolicy) {
  sbsim::BoardFile file = sbsim::BuiltinBoard();
  if (!withDisablePolicy) {
    std::erase_if(file.script, [](const sbsim::Step &step) {
      return step.kind == sbsim::Step::Kind::Call && step.service == sbsim::Service::ApplyUsbDisablePolicy;
    });
  }
  sbsim::RunOptions options;
  options.imagePath = std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.so";
  uint64_t accesses = 0;
  for (auto _ : state) {
    sbsim::Run run(file, options);
    if (!run.Execute()) {
      state.SkipWithError(run.LoadError().c_str());
      return;
    }
    sbsim::Report report = sbsim::BuildReport(run);
    benchmark::DoNotOptimize(report);
    accesses += run.machine().recorder().ports.size();
  }
  state.counters["boots/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["port accesses/boot"] =
      benchmark::Counter(static_cast<double>(accesses) / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
}

void BM_BuiltinBoardBoot(benchmark::State &state) { Boot(state, true); }
void BM_BuiltinBoardBootWithoutDisablePolicy(benchmark::State &state) { Boot(state, false); }

BENCHMARK(BM_BuiltinBoardBoot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltinBoardBootWithoutDisablePolicy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
