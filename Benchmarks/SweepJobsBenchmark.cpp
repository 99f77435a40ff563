// `sbsim run DIR --jobs N --json` (and as text) over a directory of 2000
// built-in boards without the disable-policy step: boards per second of wall
// time for N workers, the whole command included (reading and checking each
// board file, the boot, the report and its line). Scaling is each figure over
// the one-worker figure; the in-process boot of the same board, first, is what
// a board in a sweep costs beyond. Run them back to back in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "BuiltinBoardBoot.h"
#include "Command/Cli.h"

namespace {

constexpr int kBoards = 2000;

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

void BM_BootWithoutDisablePolicy(benchmark::State &state) {
  sbbench::BootsPerSecond(state, sbbench::BuiltinBoardFile(false));
}
BENCHMARK(BM_BootWithoutDisablePolicy)->Unit(benchmark::kMicrosecond);

void BM_SweepJobs(benchmark::State &state, bool json) {
  static const SweepDirectory sweep;
  std::string jobs = std::to_string(state.range(0));
  std::vector<const char *> argv = {"sbsim", "run", sweep.Path().c_str(), "--jobs", jobs.c_str(),
                                    "--image", sbbench::kHostImage.c_str()};
  if (json) argv.push_back("--json");
  size_t reports = 0;
  for (auto _ : state) {
    std::ostringstream out, err;
    if (sbsim::SbsimMain(static_cast<int>(argv.size()), argv.data(), out, err) != 0) {
      state.SkipWithError(err.str().c_str());
      return;
    }
    const std::string_view text = out.view();
    reports = 0;
    for (size_t at = 0; (at = text.find(json ? "\"boardFile\"" : "==> ", at)) != std::string_view::npos; at++) {
      reports++;
    }
  }
  if (reports != kBoards) {
    state.SkipWithError("not every board reported");
  }
  state.counters["boards/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBoards, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_SweepJobs, json, true)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(14)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SweepJobs, text, false)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
