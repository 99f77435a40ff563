// Executions per second of the whole-driver fuzz target on one core, over its
// seed corpus in turn: the harness as the fuzzer calls it, without coverage
// instrumentation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::vector<uint8_t>> Corpus() {
  std::vector<std::vector<uint8_t>> inputs;
  for (const auto &entry : std::filesystem::directory_iterator(SB_DRIVER_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

void BM_DriverFuzzTarget(benchmark::State &state) {
  const std::vector<std::vector<uint8_t>> inputs = Corpus();
  if (inputs.empty()) {
    state.SkipWithError("the corpus is empty");
    return;
  }
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> &input = inputs[next++ % inputs.size()];
    benchmark::DoNotOptimize(LLVMFuzzerTestOneInput(input.data(), input.size()));
  }
  state.counters["execs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DriverFuzzTarget)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
