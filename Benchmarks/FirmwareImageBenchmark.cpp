// Boots per second of a minimal board on the firmware image and on the host
// image (each alone, and both in one run as a ratio), and the host cost of one
// port access: trapped from the firmware image, and called by the host image.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "Simulator/SimulatedBoard.h"
#include "Support/SyntheticPe.h"
#include <Protocol/LoadedImage.h>

extern "C" unsigned char IoRead8(unsigned long long port);  // the host image's primitive

namespace {

const std::string kHostImage = std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.so";
const std::string kFirmwareImage = std::string(SB_IMAGE_DIR) + "/SbServiceProtocolDxe.efi";

sbsim::Board MinimalBoard() { return sbsim::NeutralBoard("benchmark"); }

bool BootOnce(const std::string &image) {
  sbsim::SimulatedBoard board(MinimalBoard());
  std::optional<EFI_STATUS> status = board.Boot(image);
  benchmark::DoNotOptimize(status);
  return status && *status == EFI_SUCCESS;
}

void BM_Boot(benchmark::State &state, const std::string &image) {
  for (auto _ : state) {
    if (!BootOnce(image)) {
      state.SkipWithError(("cannot boot " + image).c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Boot, host, kHostImage);
BENCHMARK_CAPTURE(BM_Boot, firmware, kFirmwareImage);

// Alternates the two images so that both meet the same machine state; the
// counters give each one's boots per second and firmware/host.
void BM_BootRatio(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  Clock::duration host{}, firmware{};
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    bool ok = BootOnce(kHostImage);
    Clock::time_point middle = Clock::now();
    ok = BootOnce(kFirmwareImage) && ok;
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
BENCHMARK(BM_BootRatio);

constexpr int kAccessesPerCall = 1000;

// A firmware image whose entry returns at once, and whose code at offset 16
// reads port 0x80 RCX times: mov edx, 0x80; again: in al, dx; dec rcx; jnz again; ret
constexpr uint32_t kReadLoop = 16;

void BM_TrappedPortAccess(benchmark::State &state) {
  sbtest::SyntheticPe pe;
  pe.code = {0x31, 0xC0, 0xC3};
  pe.code.resize(kReadLoop, 0x90);
  pe.code.insert(pe.code.end(), {0xBA, 0x80, 0x00, 0x00, 0x00, 0xEC, 0x48, 0xFF, 0xC9, 0x75, 0xFA, 0xC3});
  sbtest::TemporaryFile file(pe.Build());
  sbsim::SimulatedBoard board(MinimalBoard());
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
BENCHMARK(BM_TrappedPortAccess);

// The same reads through the host image's primitive, for comparison.
void BM_HostPortAccess(benchmark::State &state) {
  sbsim::SimulatedBoard board(MinimalBoard());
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

}  // namespace

BENCHMARK_MAIN();
