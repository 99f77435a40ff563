// `sbsim run DIR --jobs N --json` over a directory of built-in boards without
// the disable-policy step: boards per second of wall time for N workers, the
// whole command included (reading and checking each board file, the boot, the
// report and its JSON line). Scaling is each figure over the one-worker figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "BuiltinBoardBoot.h"
#include "Command/Cli.h"

namespace {

constexpr int kBoards = 1000;

// A directory of copies of the built-in board, without the policy step.
class SweepDirectory {
 public:
  SweepDirectory() {
    char pattern[] = "/tmp/sbsim-sweep-XXXXXX";
    path_ = mkdtemp(pattern);
    std::string text(sbsim::BuiltinBoardText());
    std::string policy = "{ \"call\": \"ApplyUsbDisablePolicy\" },";
    if (size_t at = text.find(policy); at != std::string::npos) {
      text.erase(at, policy.size());
    }
    for (int i = 0; i < kBoards; i++) {
      std::ofstream(path_ + "/board" + std::to_string(1000 + i) + ".json") << text;
    }
  }
  ~SweepDirectory() { std::filesystem::remove_all(path_); }
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

void BM_SweepJobs(benchmark::State &state) {
  SweepDirectory sweep;
  std::string jobs = std::to_string(state.range(0));
  const char *argv[] = {"sbsim", "run", sweep.Path().c_str(), "--jobs", jobs.c_str(), "--json",
                        "--image", sbbench::kHostImage.c_str()};
  size_t reports = 0;
  for (auto _ : state) {
    std::ostringstream out, err;
    if (sbsim::SbsimMain(static_cast<int>(std::size(argv)), argv, out, err) != 0) {
      state.SkipWithError(err.str().c_str());
      return;
    }
    reports = static_cast<size_t>(std::count(out.view().begin(), out.view().end(), '\n'));
  }
  if (reports != kBoards) {
    state.SkipWithError("not every board reported");
  }
  state.counters["boards/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBoards, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SweepJobs)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(12)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
