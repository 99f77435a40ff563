// Whether a board's cost grows with its work and no faster: the built-in board
// without the disable-policy step, its script played 1, 10 and 100 times over
// in one boot, as `sbsim run --json` makes it (boot, script, report model and
// its JSON line). The cost of a step is the figure's growth over the 1x
// board's, per step added; linear cost keeps it the same from 10x to 100x.
#include "BuiltinBoardBoot.h"

namespace {

void BM_ScriptSteps(benchmark::State &state) {
  sbsim::BoardFile file = sbbench::BuiltinBoardFile(false);
  const std::vector<sbsim::Step> once = file.script;
  for (int64_t i = 1; i < state.range(0); i++) file.script.insert(file.script.end(), once.begin(), once.end());
  size_t bytes = 0;
  for (auto _ : state) {
    if (!sbbench::BootToJsonLine(state, file, bytes)) return;
  }
  state.counters["steps"] = static_cast<double>(file.script.size());
  state.counters["JSON bytes"] = static_cast<double>(bytes);
  state.SetComplexityN(static_cast<int64_t>(file.script.size()));
}
BENCHMARK(BM_ScriptSteps)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
