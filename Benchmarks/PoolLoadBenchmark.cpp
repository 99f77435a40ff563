// What a driver that loads the pool costs sbsim, on the built-in board with an
// empty script, booted and reported as `sbsim run` does (text or --json):
// - BM_AllocationChurn: a million small allocations, each freed before the
//   next (Tests/Support/MisbehavingDriver.cpp, AllocationChurn);
// - BM_HugeAllocation: one AllocatePool of 3.75 GiB, which fails with
//   EFI_OUT_OF_RESOURCES and must commit nothing (AllocateHuge).
// Each figure is the host time, the peak resident memory while it ran (the
// process's peak is reset before each) and how far it rose above what the
// process held before (what an earlier benchmark left resident does not count
// there), the service calls made and the faults recorded. Arguments: the
// image (0 host, 1 firmware) and, for the churn, the report (0 text, 1 JSON).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "BoardFiles/BoardFile.h"
#include "Command/Run.h"
#include "Report/Report.h"

namespace {

std::string ImagePath(const char *name, int64_t firmware) {
  return std::string(SB_IMAGE_DIR) + "/" + name + (firmware != 0 ? ".efi" : ".so");
}

// A figure of /proc/self/status ("VmRSS", "VmHWM"), in MB.
double StatusMb(const char *name) {
  std::ifstream status("/proc/self/status");
  std::string line, format = std::string(name) + ": %lu kB";
  while (std::getline(status, line)) {
    unsigned long kb = 0;
    if (std::sscanf(line.c_str(), format.c_str(), &kb) == 1) {
      return static_cast<double>(kb) / 1024;
    }
  }
  return 0;
}

// Starts the process's peak resident memory again from what it holds now,
// which it returns.
double ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusMb("VmRSS");
}

// One run of the image to its report's rendering; nothing when it did not load.
std::unique_ptr<sbsim::Run> RunToReport(benchmark::State &state, const std::string &image, bool json,
                                        size_t &reportBytes) {
  sbsim::BoardFile file = sbsim::BuiltinBoard();
  file.script.clear();
  auto run = std::make_unique<sbsim::Run>(file, sbsim::RunOptions{image, {}});
  if (!run->Execute()) {
    state.SkipWithError(run->loadError().c_str());
    return nullptr;
  }
  sbsim::Report report = sbsim::BuildReport(*run);
  std::string text = json ? sbsim::ReportJsonText(report, -1) : sbsim::ReportText(report);
  reportBytes = text.size();
  benchmark::DoNotOptimize(text);
  return run;
}

void Counters(benchmark::State &state, sbsim::Run &run, double startMb) {
  sbsim::Machine &machine = run.machine();
  double peakMb = StatusMb("VmHWM");
  state.counters["peak MB"] = peakMb;
  state.counters["peak growth MB"] = peakMb - startMb;
  state.counters["service calls"] = static_cast<double>(machine.recorder().bootServiceCalls.size());
  state.counters["allocations"] = static_cast<double>(machine.pool().AllocationCount());
  state.counters["faults"] = static_cast<double>(machine.recorder().faults.size());
  state.counters["pool committed MB"] =
      static_cast<double>(machine.pool().Committed().end - machine.pool().Committed().begin) / (1 << 20);
}

void BM_AllocationChurn(benchmark::State &state) {
  std::string image = ImagePath("MisbehavingAllocationChurn", state.range(0));
  for (auto _ : state) {
    double startMb = ResetPeak();
    size_t reportBytes = 0;
    std::unique_ptr<sbsim::Run> run = RunToReport(state, image, state.range(1) != 0, reportBytes);
    if (!run) return;
    Counters(state, *run, startMb);
    state.counters["report MB"] = static_cast<double>(reportBytes) / (1 << 20);
  }
}
BENCHMARK(BM_AllocationChurn)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"firmware", "json"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_HugeAllocation(benchmark::State &state) {
  std::string image = ImagePath("MisbehavingAllocateHuge", state.range(0));
  for (auto _ : state) {
    double startMb = ResetPeak();
    size_t reportBytes = 0;
    std::unique_ptr<sbsim::Run> run = RunToReport(state, image, false, reportBytes);
    if (!run) return;
    Counters(state, *run, startMb);
    state.counters["entry ok"] = run->entryStatus == EFI_SUCCESS ? 1 : 0;
  }
}
BENCHMARK(BM_HugeAllocation)->Arg(0)->Arg(1)->ArgNames({"firmware"})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
