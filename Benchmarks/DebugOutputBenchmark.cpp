// The debug output's costs: a suppressed statement on the host, the serial
// port's throughput in virtual time against the line rate, and simulated port
// accesses per second of host time during a long serial write.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "Simulator/SimulatedBoard.h"
#include "Support/DebugProbe.h"

namespace {

constexpr double kLineRate8N1At115200 = 11520.0;  // bytes per second

struct ProbeBoard {
  explicit ProbeBoard(uint32_t level) : simulated(BoardAt(level)) {
    if (!simulated.Boot(std::string(SB_IMAGE_DIR) + "/DebugProbe.so")) {
      std::fprintf(stderr, "probe image did not boot: %s\n", simulated.machine().LoadError().c_str());
      std::abort();
    }
    probe = static_cast<const DebugProbe *>(simulated.machine().ImageSymbol(DEBUG_PROBE_SYMBOL));
  }

  static sbsim::Board BoardAt(uint32_t level) {
    sbsim::Board board;
    board.watchdogNs = 3600 * sbsim::kNsPerSecond;
    for (uint8_t byte = 0; byte < 4; byte++) {
      board.cmos[static_cast<uint8_t>(0x7A + byte)] = static_cast<uint8_t>(level >> (8 * byte));
    }
    return board;
  }

  sbsim::SimulatedBoard simulated;
  const DebugProbe *probe = nullptr;
};

std::string LongText(size_t size) {
  std::string text;
  while (text.size() < size) {
    text += "The quick brown fox jumps over the lazy dog. ";
  }
  text.resize(size);
  return text;
}

// DEBUG ((DEBUG_INFO, ...)) while the current level is DEBUG_ERROR only.
void BM_SuppressedStatement(benchmark::State &state) {
  ProbeBoard board(0x80000000);
  size_t ports = board.simulated.machine().recorder().ports.size();
  for (auto _ : state) {
    board.probe->DebugStatement(0x40, "suppressed");
  }
  state.counters["portAccesses"] =
      static_cast<double>(board.simulated.machine().recorder().ports.size() - ports);
}
BENCHMARK(BM_SuppressedStatement);

// The same through DebugPrint itself, with arguments that would need formatting.
void BM_SuppressedDebugPrint(benchmark::State &state) {
  ProbeBoard board(0x80000000);
  size_t ports = board.simulated.machine().recorder().ports.size();
  for (auto _ : state) {
    board.probe->DebugPrint(0x40, "%a: 0x%x (%r)\n", "name", 0x1234, EFI_INVALID_PARAMETER);
  }
  state.counters["portAccesses"] =
      static_cast<double>(board.simulated.machine().recorder().ports.size() - ports);
}
BENCHMARK(BM_SuppressedDebugPrint);

// One long text to both UARTs at 115200 8N1: bytes per second of virtual time,
// from the call to the last stop bit on the slower line, against the line rate.
// Also simulated port accesses per second of host time.
void BM_SerialWrite(benchmark::State &state) {
  ProbeBoard board(0);
  sbsim::Machine &machine = board.simulated.machine();
  sbsim::DebugHardware &debug = board.simulated.debug();
  const std::string text = LongText(static_cast<size_t>(state.range(0)));
  const auto *bytes = reinterpret_cast<const UINT8 *>(text.data());
  double virtualNs = 0;
  double accesses = 0;
  for (auto _ : state) {
    state.PauseTiming();
    machine.recorder().ports.clear();
    machine.recorder().uarts.clear();
    sbsim::TimeNs start = machine.clock().Now();
    state.ResumeTiming();
    machine.Call([&] { return board.probe->SerialPortWrite(bytes, text.size()); });
    state.PauseTiming();
    accesses += static_cast<double>(machine.recorder().ports.size());
    debug.DrainUarts(machine);
    sbsim::TimeNs end = std::max(debug.uartA->IdleAt(), debug.uartB->IdleAt());
    virtualNs += static_cast<double>(end - start);
    if (machine.recorder().uarts[0x2F8].wire.size() != text.size()) {
      state.SkipWithError("not every byte reached the line");
    }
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
