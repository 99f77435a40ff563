// `sbsim inject --jobs 2` on the built-in board, the whole command: the
// baseline, every case with its report and outcome, and the table. Wall time of
// one campaign on two workers, on the host image and on the firmware image.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "BuiltinBoardBoot.h"
#include "Command/Cli.h"

namespace {

void RunCampaign(benchmark::State &state, const std::string &image) {
  const char *argv[] = {"sbsim", "inject", "--jobs", "2", "--image", image.c_str()};
  for (auto _ : state) {
    std::ostringstream out, err;
    if (sbsim::SbsimMain(static_cast<int>(std::size(argv)), argv, out, err) != 0) {
      state.SkipWithError(err.str().c_str());
      return;
    }
  }
}

void BM_InjectCampaignHostImage(benchmark::State &state) { RunCampaign(state, sbbench::kHostImage); }
void BM_InjectCampaignFirmwareImage(benchmark::State &state) {
  RunCampaign(state, std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.efi");
}
BENCHMARK(BM_InjectCampaignHostImage)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InjectCampaignFirmwareImage)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
