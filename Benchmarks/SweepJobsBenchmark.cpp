// `sbsim run DIR --jobs N --json` (and as text) over a directory of 2000
// built-in boards without the disable-policy step: boards per second of wall
// time for N workers, the whole command included (reading and checking each
// board file, the boot, the report and its line). Scaling is each figure over
// the one-worker figure; the in-process boot of the same board, first, is what
// a board in a sweep costs beyond. Run them back to back in one run;
// BM_SweepBoardOverBoot gives that multiple from one run of each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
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

const SweepDirectory &Sweep() {
  static const SweepDirectory sweep;
  return sweep;
}

// The sweep's output taken as a file or a pipe takes it, not kept: only the
// lines that open with prefix are counted (a board's JSON line, or the header
// of its text report). A prefix split over two writes is not counted, and the
// benchmark then says that not every board reported.
class LineCounter : public std::streambuf {
 public:
  explicit LineCounter(std::string_view prefix) : prefix_(prefix) {}
  size_t Lines() const { return lines_; }

 protected:
  int overflow(int c) override {
    if (c != traits_type::eof()) {
      char byte = static_cast<char>(c);
      xsputn(&byte, 1);
    }
    return c;
  }
  std::streamsize xsputn(const char *data, std::streamsize count) override {
    std::string_view text(data, static_cast<size_t>(count));
    for (size_t at = 0; at < text.size();) {
      if (lineStart_ && text.substr(at).starts_with(prefix_)) lines_++;
      size_t end = text.find('\n', at);
      lineStart_ = end != std::string_view::npos;
      if (!lineStart_) break;
      at = end + 1;
    }
    return count;
  }

 private:
  std::string_view prefix_;
  bool lineStart_ = true;
  size_t lines_ = 0;
};

// One `sbsim run DIR --jobs N` over the sweep: false, and the benchmark skipped,
// when it failed or not every board reported.
bool RunSweep(benchmark::State &state, int jobs, bool json) {
  std::string workers = std::to_string(jobs);
  std::vector<const char *> argv = {"sbsim", "run", Sweep().Path().c_str(), "--jobs", workers.c_str(),
                                    "--image", sbbench::kHostImage.c_str()};
  if (json) argv.push_back("--json");
  LineCounter reports(json ? "{\"boardFile\"" : "==> ");
  std::ostream out(&reports);
  std::ostringstream err;
  if (sbsim::SbsimMain(static_cast<int>(argv.size()), argv.data(), out, err) != 0) {
    state.SkipWithError(err.str().c_str());
    return false;
  }
  if (reports.Lines() != kBoards) {
    state.SkipWithError("not every board reported");
    return false;
  }
  return true;
}

void BM_SweepJobs(benchmark::State &state, bool json) {
  for (auto _ : state) {
    if (!RunSweep(state, static_cast<int>(state.range(0)), json)) return;
  }
  state.counters["boards/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBoards, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_SweepJobs, json, true)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(14)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SweepJobs, text, false)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a board of a one-worker sweep costs over its in-process boot, both
// measured in the same iteration: the boot just before and just after the
// sweep (their mean is the figure), so that a change of the machine's load
// between them moves both alike.
void BM_SweepBoardOverBoot(benchmark::State &state, bool json) {
  using Clock = std::chrono::steady_clock;
  const sbsim::BoardFile file = sbbench::BuiltinBoardFile(false);
  const sbsim::RunOptions options = sbbench::HostImageRun();
  auto boots = [&](int count) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < count; i++) benchmark::DoNotOptimize(sbbench::BootAndReport(file, options));
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  constexpr int kBoots = kBoards / 4;
  boots(kBoots);  // the first boots of a process pay for what later ones find ready
  double bootSeconds = 0, boardSeconds = 0;
  for (auto _ : state) {
    double before = boots(kBoots);
    Clock::time_point start = Clock::now();
    if (!RunSweep(state, 1, json)) return;
    boardSeconds += std::chrono::duration<double>(Clock::now() - start).count() / kBoards;
    bootSeconds += (before + boots(kBoots)) / (2 * kBoots);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["boot us"] = bootSeconds / iterations * 1e6;
  state.counters["board us"] = boardSeconds / iterations * 1e6;
  state.counters["board/boot"] = boardSeconds / bootSeconds;
  state.counters["boards/s"] = iterations / boardSeconds;
}
BENCHMARK_CAPTURE(BM_SweepBoardOverBoot, json, true)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SweepBoardOverBoot, text, false)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
