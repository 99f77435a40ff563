// One long text to both UARTs at 115200 8N1, on a freshly booted board each
// time, so that the write pays for its record as it does in a real boot: the
// host time of the call; the bytes per second of virtual time, from the call to
// the last stop bit on the slower line, against the line rate; and simulated
// port accesses per second of host time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "DebugProbeBoard.h"

namespace {

constexpr double kLineRate8N1At115200 = 11520.0;  // bytes per second

std::string LongText(size_t size) {
  std::string text;
  while (text.size() < size) {
    text += "The quick brown fox jumps over the lazy dog. ";
  }
  text.resize(size);
  return text;
}

uint64_t Accesses(const sbsim::Recorder &recorder) {
  uint64_t accesses = 0;
  for (const sbsim::PortAccess &access : recorder.ports) {
    accesses += access.count;
  }
  return accesses;
}

void BM_SerialWrite(benchmark::State &state) {
  const std::string text = LongText(static_cast<size_t>(state.range(0)));
  const auto *bytes = reinterpret_cast<const UINT8 *>(text.data());
  double virtualNs = 0;
  double accesses = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto board = std::make_unique<sbbench::ProbeBoard>(0);
    sbsim::Machine &machine = board->simulated.machine();
    uint64_t before = Accesses(machine.recorder());
    size_t sentBefore = board->simulated.debug().uartB->Text().size();
    sbsim::TimeNs start = machine.clock().Now();
    state.ResumeTiming();

    machine.Call([&] { return board->probe->SerialPortWrite(bytes, text.size()); });

    state.PauseTiming();
    accesses += static_cast<double>(Accesses(machine.recorder()) - before);
    sbsim::DebugHardware &debug = board->simulated.debug();
    debug.DrainUarts(machine);
    virtualNs += static_cast<double>(std::max(debug.uartA->IdleAt(), debug.uartB->IdleAt()) - start);
    if (debug.uartB->Text().size() - sentBefore != text.size()) {
      state.SkipWithError("not every byte reached the line");
    }
    board.reset();
    state.ResumeTiming();
  }
  double iterations = static_cast<double>(state.iterations());
  double virtualBytesPerSecond = text.size() * iterations / (virtualNs / 1e9);
  state.counters["virtualBytesPerSecond"] = virtualBytesPerSecond;
  state.counters["ratioToLineRate"] = virtualBytesPerSecond / kLineRate8N1At115200;
  state.counters["portAccessesPerWrite"] = accesses / iterations;
  state.counters["portAccessesPerHostSecond"] = benchmark::Counter(accesses, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SerialWrite)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
