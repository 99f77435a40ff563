// The firmware image against the host image: boots of the built-in board per
// second on each (the full script, and without the disable-policy step, whose
// pulse is the longest busy wait), both images alternated in one run for their
// ratio; the host cost of one port access on each; and what a new processor
// emulator costs, which each boot saves by reusing the last one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "BoardFile.h"
#include "Report.h"
#include "Run.h"
#include "Simulator/Emulator.h"
#include "Simulator/SimulatedBoard.h"
#include "Support/SyntheticPe.h"
#include <Protocol/LoadedImage.h>

extern "C" unsigned char IoRead8(unsigned long long port);  // the host image's primitive

namespace {

const std::string kHostImage = std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.so";
const std::string kFirmwareImage = std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.efi";

sbsim::BoardFile BuiltinBoard(bool withDisablePolicy) {
  sbsim::BoardFile file = sbsim::BuiltinBoard();
  if (!withDisablePolicy) {
    std::erase_if(file.script, [](const sbsim::Step &step) {
      return step.kind == sbsim::Step::Kind::Call && step.service == sbsim::Service::ApplyUsbDisablePolicy;
    });
  }
  return file;
}

// One boot as sbsim makes it: machine, image, entry, script, report.
bool BootOnce(const sbsim::BoardFile &file, const std::string &image) {
  sbsim::RunOptions options;
  options.imagePath = image;
  sbsim::Run run(file, options);
  if (!run.Execute()) {
    return false;
  }
  sbsim::Report report = sbsim::BuildReport(run);
  benchmark::DoNotOptimize(report);
  return true;
}

void BM_Boot(benchmark::State &state, const std::string &image, bool withDisablePolicy) {
  sbsim::BoardFile file = BuiltinBoard(withDisablePolicy);
  for (auto _ : state) {
    if (!BootOnce(file, image)) {
      state.SkipWithError(("cannot boot " + image).c_str());
      return;
    }
  }
  state.counters["boots/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_Boot, host_full, kHostImage, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Boot, firmware_full, kFirmwareImage, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Boot, host_without_policy, kHostImage, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Boot, firmware_without_policy, kFirmwareImage, false)->Unit(benchmark::kMillisecond);

// Alternates the two images so that both meet the same process state; the
// counters give each one's boots per second and firmware/host.
void BM_BootRatio(benchmark::State &state, bool withDisablePolicy) {
  using Clock = std::chrono::steady_clock;
  sbsim::BoardFile file = BuiltinBoard(withDisablePolicy);
  Clock::duration host{}, firmware{};
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    bool ok = BootOnce(file, kHostImage);
    Clock::time_point middle = Clock::now();
    ok = BootOnce(file, kFirmwareImage) && ok;
    host += middle - start;
    firmware += Clock::now() - middle;
    if (!ok) {
      state.SkipWithError("cannot boot both images");
      return;
    }
  }
  double n = static_cast<double>(state.iterations());
  double hostRate = n / std::chrono::duration<double>(host).count();
  double firmwareRate = n / std::chrono::duration<double>(firmware).count();
  state.counters["host_boots_per_s"] = hostRate;
  state.counters["firmware_boots_per_s"] = firmwareRate;
  state.counters["firmware_over_host"] = firmwareRate / hostRate;
}
BENCHMARK_CAPTURE(BM_BootRatio, full, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BootRatio, without_policy, false)->Unit(benchmark::kMillisecond);

constexpr int kAccessesPerCall = 1000;

// A firmware image whose entry returns at once, and whose code at offset 16
// reads port 0x80 RCX times: mov edx, 0x80; again: in al, dx; dec rcx; jnz again; ret
constexpr uint32_t kReadLoop = 16;

void BM_EmulatedPortAccess(benchmark::State &state) {
  sbtest::SyntheticPe pe;
  pe.code = {0x31, 0xC0, 0xC3};
  pe.code.resize(kReadLoop, 0x90);
  pe.code.insert(pe.code.end(), {0xBA, 0x80, 0x00, 0x00, 0x00, 0xEC, 0x48, 0xFF, 0xC9, 0x75, 0xFA, 0xC3});
  sbtest::TemporaryFile file(pe.Build());
  sbsim::SimulatedBoard board(sbsim::NeutralBoard("benchmark"));
  sbsim::Machine &machine = board.machine();
  if (!board.Boot(file.Path())) {
    state.SkipWithError(machine.LoadError().c_str());
    return;
  }
  void *interface = nullptr;
  EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  machine.boot().HandleProtocol(machine.ImageHandle(), &guid, &interface);
  using ReadLoop = void(EFIAPI *)(uint64_t count);
  auto readLoop = reinterpret_cast<ReadLoop>(
      static_cast<uint8_t *>(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface)->ImageBase) +
      sbtest::SyntheticPe::kTextRva + kReadLoop);
  for (auto _ : state) {
    machine.Call([&] { readLoop(kAccessesPerCall); });
    machine.recorder().ports.clear();
  }
  state.SetItemsProcessed(state.iterations() * kAccessesPerCall);
}
BENCHMARK(BM_EmulatedPortAccess);

// The same reads through the host image's primitive, for comparison.
void BM_HostPortAccess(benchmark::State &state) {
  sbsim::SimulatedBoard board(sbsim::NeutralBoard("benchmark"));
  sbsim::Machine &machine = board.machine();
  for (auto _ : state) {
    machine.Call([&] {
      for (int i = 0; i < kAccessesPerCall; i++) {
        benchmark::DoNotOptimize(IoRead8(0x80));
      }
    });
    machine.recorder().ports.clear();
  }
  state.SetItemsProcessed(state.iterations() * kAccessesPerCall);
}
BENCHMARK(BM_HostPortAccess);

// Opening and closing one processor emulator, with its stack and hooks.
void BM_NewEmulator(benchmark::State &state) {
  for (auto _ : state) {
    sbsim::Emulator emulator;
    benchmark::DoNotOptimize(emulator.Engine());
  }
}
BENCHMARK(BM_NewEmulator)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
