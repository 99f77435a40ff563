// What a long run holds: the built-in board with its script replaced by 130
// disable-policy calls, most of whose port accesses are PM-timer reads of the
// busy waits (the run meets its limit of 25 million accesses before the last
// calls), booted and reported as `sbsim run --json` does.
// The figures are the host time, the process's peak resident memory, and how
// many record entries stand for the port accesses. A program of its own, as
// the peak is the process's.
#include <sys/resource.h>

#include "BuiltinBoardBoot.h"

namespace {

void BM_PolicyCalls(benchmark::State &state) {
  sbsim::BoardFile file = sbbench::BuiltinBoardFile(true);
  std::erase_if(file.script, [](const sbsim::Step &step) {
    return step.kind != sbsim::Step::Kind::Call || step.service != sbsim::Service::ApplyUsbDisablePolicy;
  });
  file.script.resize(static_cast<size_t>(state.range(0)), file.script.front());
  size_t entries = 0;
  uint64_t accesses = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    std::optional<sbbench::Booted> booted = sbbench::BootToJsonLine(state, file, bytes);
    if (!booted) return;
    entries = booted->run->machine().recorder().ports.size();
    accesses = sbsim::AccessCount(booted->run->machine().recorder().ports);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["port entries"] = static_cast<double>(entries);
  state.counters["port accesses"] = static_cast<double>(accesses);
}
BENCHMARK(BM_PolicyCalls)->Arg(130)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
