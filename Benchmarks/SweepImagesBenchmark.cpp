// A one-worker JSON sweep, `sbsim run DIR --jobs 1 --json`, of a directory of
// built-in boards on the host image and on the firmware image, alternated in
// one run: boards per second of wall time on each, the whole command included
// (reading and checking each board file, the boot, the report and its line,
// and the worker's first boot, which makes the firmware image's processor),
// and firmware/host. Without the disable-policy step and with it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "BuiltinBoardBoot.h"
#include "Command/Cli.h"

namespace {

const std::string kFirmwareImage = std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.efi";
constexpr size_t kBoards = 100;

// kBoards copies of the built-in board, as given or without its policy step.
class BoardDirectory {
 public:
  explicit BoardDirectory(bool withDisablePolicy) {
    char pattern[] = "/tmp/sbsim-sweep-images-XXXXXX";
    path_ = mkdtemp(pattern);
    std::string board(sbsim::BuiltinBoardText());
    const std::string policyStep = "{ \"call\": \"ApplyUsbDisablePolicy\" },";
    if (size_t at = board.find(policyStep); !withDisablePolicy && at != std::string::npos) {
      board.erase(at, policyStep.size());
    }
    for (size_t i = 0; i < kBoards; i++) {
      std::ofstream(path_ + "/board" + std::to_string(1000 + i) + ".json") << board;
    }
  }
  ~BoardDirectory() { std::filesystem::remove_all(path_); }
  BoardDirectory(const BoardDirectory &) = delete;
  BoardDirectory &operator=(const BoardDirectory &) = delete;
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};

// One sweep of directory on image, timed; false when it failed or a board did not report.
bool TimedSweep(const std::string &directory, const std::string &image, std::chrono::duration<double> &spent,
                std::string &error) {
  std::vector<const char *> argv = {"sbsim", "run", directory.c_str(), "--jobs", "1", "--json", "--image",
                                    image.c_str()};
  std::ostringstream out, err;
  auto start = std::chrono::steady_clock::now();
  int status = sbsim::SbsimMain(static_cast<int>(argv.size()), argv.data(), out, err);
  spent += std::chrono::steady_clock::now() - start;
  size_t reports = 0;
  const std::string_view text = out.view();
  for (size_t at = text.find("{\"boardFile\""); at != std::string_view::npos; at = text.find("{\"boardFile\"", at + 1)) {
    reports++;
  }
  error = status != 0 ? err.str() : reports != kBoards ? "not every board reported on " + image : "";
  return error.empty();
}

void BM_SweepRatio(benchmark::State &state, bool withDisablePolicy) {
  static const BoardDirectory withPolicy(true), withoutPolicy(false);
  const std::string &directory = (withDisablePolicy ? withPolicy : withoutPolicy).Path();
  std::chrono::duration<double> host{}, firmware{};
  std::string error;
  for (auto _ : state) {
    if (!TimedSweep(directory, sbbench::kHostImage, host, error) ||
        !TimedSweep(directory, kFirmwareImage, firmware, error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  double boards = static_cast<double>(state.iterations() * kBoards);
  state.counters["host_boards_per_s"] = boards / host.count();
  state.counters["firmware_boards_per_s"] = boards / firmware.count();
  state.counters["firmware_over_host"] = host.count() / firmware.count();
}
BENCHMARK_CAPTURE(BM_SweepRatio, without_policy, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SweepRatio, full, true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
