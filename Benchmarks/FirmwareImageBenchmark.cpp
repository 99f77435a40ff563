// The firmware image against the host image: boots of the built-in board per
// second on each (the full script, and without the disable-policy step, whose
// pulse is the longest busy wait), both images alternated in one run for their
// ratio, and what one PM-timer poll of that step costs each; the host cost of
// one port access on each, and of a guest load and store; what a call stopped
// by the watchdog or as a spin loop costs; and what a new processor emulator
// costs, which each boot saves by reusing the last one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoardFiles/BoardFile.h"
#include "Report/Report.h"
#include "Command/Run.h"
#include "FirmwareImage/Emulator.h"
#include "Board/SimulatedBoard.h"
#include "Devices/PmTimer.h"
#include "Support/SyntheticPe.h"
#include <Protocol/LoadedImage.h>

// The host image's primitives.
extern "C" unsigned char IoRead8(unsigned long long port);
extern "C" unsigned int CpuIoRead32(unsigned long long port);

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

// One boot as `sbsim run` makes it (machine, image, entry, script, report
// model); the polls the machine skipped, or nothing when the image did not
// load. pmTimerReads, when given, gets the PM-timer reads of the boot's record.
std::optional<uint64_t> BootOnce(const sbsim::BoardFile &file, const std::string &image,
                                 uint64_t *pmTimerReads = nullptr) {
  sbsim::RunOptions options;
  options.imagePath = image;
  sbsim::Run run(file, options);
  if (!run.Execute()) {
    return std::nullopt;
  }
  sbsim::Report report = sbsim::BuildReport(run);
  benchmark::DoNotOptimize(report);
  if (pmTimerReads != nullptr) {
    *pmTimerReads = 0;
    for (const sbsim::PortAccess &access : run.machine().recorder().ports) {
      if (access.port == sbsim::PmTimer::kPort && access.direction == sbsim::Direction::Read) {
        *pmTimerReads += access.count;
      }
    }
  }
  return run.machine().SkippedPolls();
}

void BM_Boot(benchmark::State &state, const std::string &image, bool withDisablePolicy) {
  sbsim::BoardFile file = BuiltinBoard(withDisablePolicy);
  uint64_t skipped = 0;
  for (auto _ : state) {
    std::optional<uint64_t> polls = BootOnce(file, image);
    if (!polls) {
      state.SkipWithError(("cannot boot " + image).c_str());
      return;
    }
    skipped = *polls;
  }
  state.counters["boots/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["skipped polls/boot"] = static_cast<double>(skipped);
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
    bool ok = BootOnce(file, kHostImage).has_value();
    Clock::time_point middle = Clock::now();
    ok = BootOnce(file, kFirmwareImage).has_value() && ok;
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

// What one PM-timer poll of the disable-policy step's busy waits costs a boot
// on each image: the boots with and without the step, alternated in one run,
// apart, over the PM-timer reads the step adds (the same on both images).
void BM_PmTimerPoll(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  const sbsim::BoardFile full = BuiltinBoard(true);
  const sbsim::BoardFile without = BuiltinBoard(false);
  uint64_t reads[2][2] = {};
  const std::string images[2] = {kHostImage, kFirmwareImage};
  for (int image = 0; image < 2; image++) {
    if (!BootOnce(full, images[image], &reads[image][0]) || !BootOnce(without, images[image], &reads[image][1])) {
      state.SkipWithError(("cannot boot " + images[image]).c_str());
      return;
    }
  }
  uint64_t polls = reads[0][0] - reads[0][1];
  if (polls == 0 || reads[1][0] - reads[1][1] != polls) {
    state.SkipWithError("the images made different PM-timer reads");
    return;
  }
  Clock::duration added[2] = {};
  for (auto _ : state) {
    for (int image = 0; image < 2; image++) {
      Clock::time_point start = Clock::now();
      bool ok = BootOnce(full, images[image]).has_value();
      Clock::time_point middle = Clock::now();
      ok = BootOnce(without, images[image]).has_value() && ok;
      added[image] += (middle - start) - (Clock::now() - middle);
      if (!ok) {
        state.SkipWithError(("cannot boot " + images[image]).c_str());
        return;
      }
    }
  }
  double n = static_cast<double>(state.iterations()) * static_cast<double>(polls);
  auto perPoll = [n](Clock::duration total) { return std::chrono::duration<double, std::nano>(total).count() / n; };
  state.counters["polls"] = static_cast<double>(polls);
  state.counters["host_ns_per_poll"] = perPoll(added[0]);
  state.counters["firmware_ns_per_poll"] = perPoll(added[1]);
}
BENCHMARK(BM_PmTimerPoll)->Unit(benchmark::kMillisecond);

constexpr int kAccessesPerCall = 1000;

// Runs a loop of the firmware image RCX times: the loop's body at offset 16 of
// a synthetic image whose entry returns at once, then dec rcx; jnz; ret.
// A machine's run ends at MachineOptions::maxPortAccesses, after which every call
// is refused at once; the port benchmarks boot a fresh board before that.
constexpr int64_t kCallsPerMachine = 20'000'000 / kAccessesPerCall;

// A board booted on image, with the call it makes each iteration.
class LoopBoard {
 public:
  // Every read is simulated: a run of identical reads would otherwise be taken
  // for a loop that only polls, which a loop that counts its reads is not.
  explicit LoopBoard(const std::string &image) : board_(sbsim::NeutralBoard("benchmark")) {
    board_.machine().SkipIdlePolls(false);
    booted_ = image.empty() || board_.Boot(image).has_value();
  }
  bool Booted() const { return booted_; }
  sbsim::Machine &machine() { return board_.machine(); }
  uint8_t *ImageBase() {
    void *interface = nullptr;
    EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    machine().boot().HandleProtocol(machine().imageHandle(), &guid, &interface);
    return static_cast<uint8_t *>(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface)->ImageBase);
  }

 private:
  sbsim::SimulatedBoard board_;
  bool booted_ = false;
};

// Makes call(machine) each iteration, on a fresh board every kCallsPerMachine
// calls; a call that does not return ends the benchmark with an error.
template <typename Call>
void RunPortLoop(benchmark::State &state, const std::string &image, Call call) {
  std::unique_ptr<LoopBoard> board;
  int64_t calls = 0;
  for (auto _ : state) {
    if (calls++ % kCallsPerMachine == 0) {
      state.PauseTiming();
      board.reset();  // the old machine lets go of the thread's processor before the new one takes it
      board = std::make_unique<LoopBoard>(image);
      state.ResumeTiming();
      if (!board->Booted()) {
        state.SkipWithError(board->machine().loadError().c_str());
        return;
      }
    }
    if (!call(*board)) {
      const auto &faults = board->machine().recorder().faults;
      state.SkipWithError(faults.empty() ? "the call did not return" : faults.back().text.c_str());
      return;
    }
    board->machine().recorder().ports.clear();
  }
  state.SetItemsProcessed(state.iterations() * kAccessesPerCall);
}

void BM_EmulatedLoop(benchmark::State &state, std::vector<uint8_t> body) {
  sbtest::SyntheticPe pe;
  pe.code = {0x31, 0xC0, 0xC3};
  pe.code.resize(16, 0x90);
  pe.code.insert(pe.code.end(), body.begin(), body.end());
  auto back = static_cast<uint8_t>(-static_cast<int>(body.size() + 5));
  pe.code.insert(pe.code.end(), {0x48, 0xFF, 0xC9, 0x75, back, 0xC3});
  sbtest::TemporaryFile file(pe.Build());
  using Loop = void(EFIAPI *)(uint64_t count);
  RunPortLoop(state, file.Path(), [](LoopBoard &board) {
    auto loop = reinterpret_cast<Loop>(board.ImageBase() + sbtest::SyntheticPe::kTextRva + 16);
    return board.machine().Call([&] { loop(kAccessesPerCall); }).has_value();
  });
}
// in al, dx with port 0x80 in DX (mov edx, 0x80 runs each time too)
BENCHMARK_CAPTURE(BM_EmulatedLoop, port_read, {0xBA, 0x80, 0x00, 0x00, 0x00, 0xEC});
// in eax, dx of the PM timer, the read of the disable-policy step's busy waits
BENCHMARK_CAPTURE(BM_EmulatedLoop, pm_timer, {0xBA, sbsim::PmTimer::kPort & 0xFF, sbsim::PmTimer::kPort >> 8, 0x00, 0x00, 0xED});
// The engine checks every guest store for code it has translated; a load it does not.
BENCHMARK_CAPTURE(BM_EmulatedLoop, memory_load, {0x48, 0x8B, 0x44, 0x24, 0x08});   // mov rax, [rsp + 8]
BENCHMARK_CAPTURE(BM_EmulatedLoop, memory_store, {0x48, 0x89, 0x44, 0x24, 0x08});  // mov [rsp + 8], rax

// The same reads through the host image's primitives, for comparison: of the
// POST-code port, and of the PM timer, whose busy waits are most of a boot
// with the disable-policy step.
void BM_HostPortAccess(benchmark::State &state, uint16_t port, unsigned width) {
  RunPortLoop(state, "", [=](LoopBoard &board) {
    return board.machine()
        .Call([=] {
          for (int i = 0; i < kAccessesPerCall; i++) {
            benchmark::DoNotOptimize(width == 8 ? IoRead8(port) : CpuIoRead32(port));
          }
        })
        .has_value();
  });
}
BENCHMARK_CAPTURE(BM_HostPortAccess, post_code, 0x80, 8);
BENCHMARK_CAPTURE(BM_HostPortAccess, pm_timer, sbsim::PmTimer::kPort, 32);

// What a call that never returns costs the host before it is stopped: one that
// polls the UART's line status for ever, until the watchdog's budget of virtual
// time (the argument, in ms) is spent; and a pure spin (jmp $), until the host
// budget of processor time (one second) is.
void BM_StoppedCall(benchmark::State &state, std::vector<uint8_t> loop) {
  sbtest::SyntheticPe pe;
  pe.code = {0x31, 0xC0, 0xC3};
  pe.code.resize(16, 0x90);
  pe.code.insert(pe.code.end(), loop.begin(), loop.end());
  sbtest::TemporaryFile file(pe.Build());
  sbsim::Board spec = sbsim::NeutralBoard("benchmark");
  spec.watchdogNs = static_cast<sbsim::TimeNs>(state.range(0)) * sbsim::kNsPerMs;
  for (auto _ : state) {
    state.PauseTiming();
    auto board = std::make_unique<sbsim::SimulatedBoard>(spec);  // a fresh run: the run's limits start again
    sbsim::Machine &machine = board->machine();
    if (!board->Boot(file.Path())) {
      state.SkipWithError(machine.loadError().c_str());
      return;
    }
    void *interface = nullptr;
    EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    machine.boot().HandleProtocol(machine.imageHandle(), &guid, &interface);
    auto stuck = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(
        static_cast<uint8_t *>(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface)->ImageBase) +
        sbtest::SyntheticPe::kTextRva + 16);
    state.ResumeTiming();
    if (machine.Call([&] { return stuck(nullptr, nullptr); }) || machine.recorder().faults.size() != 1) {
      state.SkipWithError("the call was not stopped by one fault");
      return;
    }
    state.PauseTiming();
    board.reset();
    state.ResumeTiming();
  }
}
// mov edx, 0x3FD; in al, dx; jmp back to the in
BENCHMARK_CAPTURE(BM_StoppedCall, watchdog_polling_port, {0xBA, 0xFD, 0x03, 0x00, 0x00, 0xEC, 0xEB, 0xFD})
    ->Arg(1000)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoppedCall, spin_loop, {0xEB, 0xFE})->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond);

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
