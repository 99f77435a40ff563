// The USB disable policy service on a 2039 board, on a freshly booted board each
// time so that the call pays for its record as it does in a real boot: the host
// time of one call, and the virtual time the call and the low phase of the
// register 0x40 pulse take. The simulator never sleeps, so the host time is the
// cost of simulating the busy waits, poll by poll.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Board/SimulatedBoard.h"

namespace {

constexpr double kNsPerMsDouble = 1e6;

sbsim::Board PolicyBoard(uint16_t systemId) {
  sbsim::Board board;
  board.name = "benchmark";
  board.usbPortTable = sbsim::UsbPortTableSpec{{}, {u"PciRoot(0x0)/Pci(0x7,0x1)"}};
  board.attributes = std::map<std::u16string, sbsim::AttributeValue>{{u"InternalUsb", u"Off"}};
  board.systemId = systemId;
  board.usbPortControl = true;
  board.mc5744 = true;
  board.boardRegisters[0x40] = 0xFF;
  return board;
}

void UsbDisablePolicy(benchmark::State &state) {
  const sbsim::Board board = PolicyBoard(static_cast<uint16_t>(state.range(0)));
  sbsim::TimeNs virtualNs = 0, lowNs = 0, minVirtualNs = ~0ull, minLowNs = ~0ull;
  uint64_t polls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto simulated = std::make_unique<sbsim::SimulatedBoard>(board);
    if (!simulated->Boot(std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.so")) {
      state.SkipWithError("the image did not boot");
      break;
    }
    sbsim::Machine &machine = simulated->machine();
    SbServiceProtocol *service = simulated->Service();
    const sbsim::Recorder &recorder = machine.recorder();
    size_t entries = recorder.ports.size();
    size_t writesBefore = recorder.boardRegisterWrites.size();
    sbsim::TimeNs start = machine.clock().Now();
    state.ResumeTiming();

    auto status = machine.Call([&] { return service->ApplyUsbDisablePolicy(); });

    state.PauseTiming();
    const auto &writes = recorder.boardRegisterWrites;
    if (status != std::optional<EFI_STATUS>(EFI_SUCCESS) || writes.size() != writesBefore + 2) {
      state.SkipWithError("the policy did not run to its end with one pulse");
      break;
    }
    for (size_t i = entries; i < recorder.ports.size(); i++) {
      polls += recorder.ports[i].count;
    }
    sbsim::TimeNs call = machine.clock().Now() - start;
    sbsim::TimeNs low = writes[writesBefore + 1].time - writes[writesBefore].time;
    virtualNs += call;
    lowNs += low;
    minVirtualNs = std::min(minVirtualNs, call);
    minLowNs = std::min(minLowNs, low);
    simulated.reset();
    state.ResumeTiming();
  }
  double calls = static_cast<double>(state.iterations());
  state.counters["virtual_ms"] = virtualNs / kNsPerMsDouble / calls;
  state.counters["low_ms"] = lowNs / kNsPerMsDouble / calls;
  // How far above the bounds (200 ms a call, 100 ms low) the shortest call lands.
  state.counters["call_over_200ms_us"] = (static_cast<double>(minVirtualNs) - 200 * kNsPerMsDouble) / 1e3;
  state.counters["low_over_100ms_us"] = (static_cast<double>(minLowNs) - 100 * kNsPerMsDouble) / 1e3;
  state.counters["port accesses/call"] = static_cast<double>(polls) / calls;
}

BENCHMARK(UsbDisablePolicy)->Arg(2039)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
