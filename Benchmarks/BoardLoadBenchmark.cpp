// Board files with long arrays: parsing the file and building the simulated
// board, per entry, for GPIO pins and for PCI functions (each a controller with
// its own device path). The time per entry stays flat as the arrays grow. And
// what a sweep pays for each board's file: parsing the built-in board's.
#include <benchmark/benchmark.h>

#include <string>

#include "BoardFiles/BoardFile.h"
#include "Support/LongBoards.h"
#include "Board/SimulatedBoard.h"

namespace {

void Load(benchmark::State &state, std::string (*make)(size_t)) {
  auto entries = static_cast<size_t>(state.range(0));
  std::string text = make(entries);
  for (auto _ : state) {
    auto parsed = sbsim::ParseBoardFile(text);
    if (std::holds_alternative<sbsim::BoardRefusal>(parsed)) {
      state.SkipWithError(std::get<sbsim::BoardRefusal>(parsed).message.c_str());
      return;
    }
    sbsim::SimulatedBoard board(std::get<sbsim::BoardFile>(parsed).board);
    benchmark::DoNotOptimize(board);
  }
  state.SetComplexityN(state.range(0));
  state.counters["ns/entry"] = benchmark::Counter(static_cast<double>(entries),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void BM_GpioEntries(benchmark::State &state) { Load(state, sbsim::testing::BoardWithGpioEntries); }
void BM_PciFunctions(benchmark::State &state) { Load(state, sbsim::testing::BoardWithPciFunctions); }

void BM_BuiltinBoardFile(benchmark::State &state) {
  std::string text(sbsim::BuiltinBoardText());
  for (auto _ : state) {
    auto parsed = sbsim::ParseBoardFile(text);
    if (std::holds_alternative<sbsim::BoardRefusal>(parsed)) {
      state.SkipWithError(std::get<sbsim::BoardRefusal>(parsed).message.c_str());
      return;
    }
    benchmark::DoNotOptimize(parsed);
  }
}

}  // namespace

BENCHMARK(BM_BuiltinBoardFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GpioEntries)->RangeMultiplier(2)->Range(25'000, 200'000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_PciFunctions)->RangeMultiplier(2)->Range(25'000, 200'000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
