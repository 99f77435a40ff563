// The simulated machine: one clock, the processor state, the port bus and its
// devices, the boot services with their system table, and the recorder of
// everything observable. It is the CPU the host image's primitives act on while
// it is attached to the calling thread (from construction to destruction), and
// the CPU the firmware image's emulated processor acts on.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Services/BootServices.h"
#include "Core/Clock.h"
#include "Core/ConfigurationTable.h"
#include "Core/Cpu.h"
#include "HostImage/GuestFaults.h"
#include "Machine/HostPollState.h"
#include "Machine/IdlePollProof.h"
#include "Services/LoadedImage.h"
#include "Core/Pool.h"
#include "Core/PortBus.h"
#include "Core/Recorder.h"
#include <Protocol/LoadedImage.h>
#include "HostCpu.h"

namespace sbsim {

struct MachineOptions {
  TimeNs portAccessNs = 1 * kNsPerUs;    // virtual cost of one port access
  TimeNs watchdogNs = 10 * kNsPerSecond;  // budget of one call into the image
  // Host processor time a call into the host image may spend without a port
  // access, a pause or a stall before it is stopped as a spin loop; 0: no limit.
  uint64_t spinBudgetHostNs = 1 * kNsPerSecond;
  // Limits of the whole run (the machine's life): port accesses (each costs a
  // record), virtual time and recorded faults. A call that reaches one is
  // stopped, and so is every call after it.
  uint64_t maxPortAccesses = 25'000'000;
  TimeNs maxRunNs = 30 * 24 * 3600 * kNsPerSecond;
  uint64_t maxFaults = 100'000;  // recorded faults (a loop of bad accesses records one each)
  // Calls of boot services and sibling protocols, each a record of its
  // arguments: a loop of them that neither faults nor lets time pass ends here.
  uint64_t maxServiceCalls = 2'000'000;
  // The machine's memory: all that pool may hand out, blocks and guards; an
  // allocation that does not fit what is left fails.
  size_t memoryBytes = Pool::kDefaultMemoryBytes;
  // The polls of a waiting loop are skipped up to the device's next change where
  // IdlePollProof shows every skipped turn identical to the last one simulated:
  // the clock moves there in one step, the skipped reads joining the record's
  // run. Off: every poll is simulated. Either way the record and the clock are
  // the same.
  bool skipIdlePolls = true;
  // Whether the host may hand the host image pointers into its own stack above
  // the outermost call into it: an out-parameter in a caller's frame, an object
  // installed from a local. Without, the image may write no host frame above
  // that call, and the proof compares the stack only below it.
  bool hostStackHanded = true;
  // The host image's port-read primitive answers a busy wait's reads of a
  // counting device (the PM timer) on its own, the machine taking them into
  // its clock, counts and record before anything else of it is read or done
  // (Clock::DeferTo). Off: every read goes through the machine. Either way
  // the record and the clock are the same.
  bool primitiveServesCounterReads = true;
};

// Thrown from inside a call into the image once what ends it early is recorded
// (the watchdog expired, the firmware image faulted), and caught where the
// outermost call began. Host frames in between unwind normally; the host
// image's frames hold nothing to clean up, and the firmware image's run on the
// emulator, which leaves them where they are.
struct CallStopped {};

class EmulatorDebugger;

class Machine final : public hostcpu::HostCpu {
 public:
  explicit Machine(MachineOptions options = {});
  ~Machine() override;
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // The machine attached to the calling thread.
  static Machine &Current();

  Clock &clock() { return clock_; }
  Recorder &recorder() {
    SettleServedReads();
    return recorder_;
  }
  PortBus &bus() {
    SettleServedReads();
    return bus_;
  }
  Cpu &cpu() { return cpu_; }
  Pool &pool() { return pool_; }
  BootServices &boot() { return boot_; }
  // Through which the host reads and writes what the image hands it.
  GuestMemory &guestMemory() { return guestMemory_; }
  EFI_SYSTEM_TABLE *systemTable() { return &systemTable_; }
  ConfigurationTable &configurationTable() { return configuration_; }
  const MachineOptions &options() const { return options_; }
  void SkipIdlePolls(bool skip) { options_.skipIdlePolls = skip; }
  void HostStackHanded(bool handed) { options_.hostStackHanded = handed; }
  void PrimitiveServesCounterReads(bool serves) { options_.primitiveServesCounterReads = serves; }
  // The debugger the firmware image's processor reports to; null: none.
  void SetDebugger(EmulatorDebugger *debugger) { debugger_ = debugger; }
  EmulatorDebugger *debugger() const { return debugger_; }
  // What shows the image's processor at a port read: the emulator while it runs
  // the firmware image; null: the host image's primitives.
  void SetPollStateSource(PollStateSource *source) { pollSource_ = source != nullptr ? source : &hostPollState_; }
  // How many port reads were followed by skipped polls, and how many polls were skipped.
  uint64_t SkippedLoops() const { return skippedLoops_; }
  uint64_t SkippedPolls() const { return skippedPolls_; }

  // Devices live as long as the machine; the board wiring maps their ports.
  template <typename Device, typename... Args>
  Device &AddDevice(Args &&...args) {
    auto device = std::make_unique<Device>(std::forward<Args>(args)...);
    Device &ref = *device;
    devices_.push_back(std::move(device));
    return ref;
  }

  // Loads a fresh copy of the image, gives it an image handle carrying
  // EFI_LOADED_IMAGE_PROTOCOL, and calls its entry point. The file's magic picks
  // the image: an ELF shared object is the host image, a PE32+ file the firmware
  // image. Returns the entry's status; nothing when the image could not be
  // loaded (loadError() says why) or the watchdog stopped the entry. An entry
  // that returns an error unloads the image, as the firmware does: its image
  // handle goes, and a later call into its code is recorded, not made (the
  // memory stays mapped, so that nothing the host missed can run wild in it).
  std::optional<EFI_STATUS> Boot(const std::string &imagePath);
  const std::string &loadError() const { return loadError_; }
  EFI_HANDLE imageHandle() const { return imageHandle_; }
  // An exported symbol of the booted image, or null.
  void *ImageSymbol(const char *name) const { return image_ ? image_->Symbol(name) : nullptr; }
  // The image Boot loaded, or null before a boot.
  const LoadedImage *image() const { return image_.get(); }
  // Whether the booted image was unloaded after its entry failed.
  bool ImageUnloaded() const { return imageUnloaded_; }
  // Whether address lies in an image that was unloaded.
  bool InUnloadedImage(const void *address) const;

  // The kind of the image Boot loaded last; nothing before a boot or when it did not load.
  std::optional<ImageKind> LoadedImageKind() const;

  // Runs fn as one call into the image: the watchdog budget starts now. Returns
  // fn's result, or nothing when the call was stopped (the fault is recorded):
  // by the watchdog, a limit of the run, a fault of the image's code or the
  // spin budget. AbandonCall then resets what boot services keep.
  //
  // With the host image loaded, the outermost call is also where a contained
  // signal of its code (GuestFaults.h) jumps back to. That jump skips every
  // frame in between without running it to its end: the image's own (which hold
  // nothing to release) and any host frames the image called into and that
  // called back into the image (a boot service firing a notification, say), whose
  // destructors then do not run.
  template <typename Fn>
  auto Call(Fn &&fn) -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<Fn>>, bool,
                                                         std::invoke_result_t<Fn>>> {
    using Result = std::conditional_t<std::is_void_v<std::invoke_result_t<Fn>>, bool, std::invoke_result_t<Fn>>;
    if (limitReached_) {
      return std::nullopt;
    }
    CallScope scope(*this);
    ServedReadsSettler settler{*this};
    std::optional<Result> result;
    auto body = [&] {
      if constexpr (std::is_void_v<std::invoke_result_t<Fn>>) {
        fn();
        result = true;
      } else {
        result.emplace(fn());
      }
    };
    try {
      if (scope.Outermost() && guard_.HasCode()) {
        if (!RunAtBoundary(&Invoke<decltype(body)>, &body)) {
          boot_.AbandonCall();
          return std::nullopt;
        }
      } else {
        body();
      }
    } catch (const CallStopped &) {
      if (!scope.Outermost()) {
        throw;
      }
      boot_.AbandonCall();
      return std::nullopt;
    }
    return result;
  }

  // True inside Call, where a call can be stopped.
  bool InCall() const { return callDepth_ > 0; }

  // Lets virtual time pass, as between steps of a script; inside a call it
  // counts against the watchdog. doing: what the call is doing meanwhile.
  void AdvanceTime(TimeNs ns, const char *doing = "it was letting time pass");
  // At every call of a boot service or a sibling protocol inside a call into
  // the image: a call past a limit of the run ends there (CallStopped), and so
  // does one that spent its budget of host processor time in host services
  // without progress (a loop of service calls that never touches a port).
  void AtServiceCall();
  // A limit of the run was reached (a ResourceLimit fault is recorded): no
  // further call into the image can be made.
  bool LimitReached() const { return limitReached_; }

  // ---- the CPU primitives ----
  uint32_t PortRead(uint16_t port, unsigned width) override;
  void PortWrite(uint16_t port, unsigned width, uint32_t value) override;
  uint8_t MmioRead8(uint64_t address) override;
  void MmioWrite8(uint64_t address, uint8_t value) override;
  void Cpuid(uint32_t leaf, uint32_t regs[4]) override;
  bool InterruptsEnabled() override {
    SettleServedReads();
    return cpu_.InterruptsEnabled();
  }
  void SetInterrupts(bool enabled) override {
    SettleServedReads();
    observed_++;
    cpu_.SetInterrupts(enabled);
  }
  void Breakpoint() override;
  void Pause() override;
  void DeadLoopVariable(volatile uint64_t *variable) override;

  // ---- the halt ----
  // A halted processor (CpuDeadLoop) is released the way a debugger does it, by
  // making the variable it polls non-zero, this long after the halt began; with
  // nothing set, a halt lasts until the watchdog stops the call.
  void ReleaseHaltsAfter(std::optional<TimeNs> delay) { haltRelease_ = delay; }

 private:
  // Whatever the call left to the host finds the reads the primitive served
  // in it taken in, however the call ends.
  struct ServedReadsSettler {
    Machine &machine;
    ~ServedReadsSettler() { machine.SettleServedReads(); }
  };
  class CallScope {
   public:
    explicit CallScope(Machine &machine);
    ~CallScope();
    bool Outermost() const { return outermost_; }

   private:
    Machine &machine_;
    bool outermost_;
  };

  template <typename Body>
  static void Invoke(void *body) {
    (*static_cast<Body *>(body))();
  }
  // Runs body(context) with the host image's guard armed; false when a
  // contained signal left it (its fault is recorded).
  bool RunAtBoundary(void (*body)(void *), void *context);
  void RecordGuestStop(GuestStop stop);

  void FillSystemTable();
  void AttachToThread();
  // Loads the image file, or keeps why it cannot be loaded (loadError_); true when loaded.
  bool LoadImage(const std::string &imagePath);
  void InstallLoadedImage();
  void Tick(uint16_t port);
  bool TickPastLimit(uint16_t port);
  // A port read past the counting-run path: decoded, and proven an idle poll where it is one.
  uint32_t DecodedPortRead(uint16_t port, unsigned width);
  uint32_t PortReadPastLimit(uint16_t port, unsigned width);
  // The busy waits' short path (PortBus::ArmCountingRun): the value of a read
  // that continues the armed counting run, or nothing.
  std::optional<uint32_t> ContinueArmedRun();
  void ArmCountingRun(uint16_t port, unsigned width);
  // Hands the armed run's next reads to the host image's primitive, where it
  // answers them (hostcpu::ServeCounterReads).
  void ServeArmedRunInPrimitive(uint16_t port, unsigned width);
  uint32_t PortReadAfterServed(uint16_t port, unsigned width);
  uint32_t ServedAgain(uint16_t port, unsigned width, uint32_t value);
  // Takes the reads the primitive answered into the clock, the counts, the
  // spin guard's progress and the record, and has it answer no more.
  void SettleServedReads() {
    if (servingReads_) [[unlikely]] {
      TakeServedReads();
    }
  }
  void TakeServedReads();
  static void TakeServedReadsOf(void *machine) { static_cast<Machine *>(machine)->TakeServedReads(); }
  void UnloadImage();
  // Records the watchdog's fault when the call has outlived its budget; true
  // then. doing: what the call was doing; null: polling the last port.
  bool WatchdogExpires(const char *doing);
  // Whether the run is past one of its limits (accesses, virtual time, faults).
  bool PastLimit() const;
  uint64_t ServiceCalls() const;
  bool ServiceCallsPastLimit() const;
  // Records the ResourceLimit fault, once, when the run has reached a limit; true then.
  bool LimitExpires();
  uint64_t SkippableTurns(uint16_t port, unsigned width) const;
  void SkipIdlePolls(uint64_t turns);
  // How many things of the machine the image has observed or done so far:
  // primitives, service and sibling calls, faults.
  uint64_t Events() const;
  // Appends the memory the image may write besides its stacks.
  void WritableMemory(std::vector<MemoryRange> &ranges) const;

  MachineOptions options_;
  EmulatorDebugger *debugger_ = nullptr;
  Clock clock_;
  Recorder recorder_;
  Cpu cpu_;
  PortBus bus_;
  Pool pool_;
  GuestFaultGuard guard_;
  GuestMemory guestMemory_{recorder_, clock_, pool_};
  BootServices boot_;
  EFI_RUNTIME_SERVICES runtime_{};
  EFI_SYSTEM_TABLE systemTable_{};
  ConfigurationTable configuration_{systemTable_};
  std::vector<std::unique_ptr<PortDevice>> devices_;
  std::unique_ptr<LoadedImage> image_;
  bool imageUnloaded_ = false;
  EFI_LOADED_IMAGE_PROTOCOL loadedImage_{};
  EFI_HANDLE imageHandle_ = nullptr;
  std::string loadError_;
  int callDepth_ = 0;
  uint64_t callsMade_ = 0;
  uint64_t portAccesses_ = 0;
  bool limitReached_ = false;
  TimeNs callStart_ = 0;
  // Sizes of the records of faults and of boot-service and sibling calls.
  struct RecordSizes {
    size_t faultBytes = 0;
    size_t bootServiceCallBytes = 0;
    size_t siblingCallBytes = 0;
  };
  // What the armed counting run's reads need unchanged (ArmCountingRun).
  RecordSizes armedRecord_;
  // The primitive is answering reads of the armed run (ServeArmedRunInPrimitive).
  bool servingReads_ = false;
  // Whether the image loaded reads ports through the host image's primitives:
  // no image, or the host image.
  bool primitiveReads_ = true;
  // The limits of faults and service calls as sizes of their records, so that
  // an access checks them without a division: past the fault bytes is past
  // maxFaults; within both call sizes (each half of maxServiceCalls) is within it.
  RecordSizes recordLimits_;
  uint16_t lastPort_ = 0;
  uint64_t observed_ = 0;  // primitives called
  IdlePollProof proof_;
  HostPollState hostPollState_;
  PollStateSource *pollSource_ = &hostPollState_;
  uint64_t skippedLoops_ = 0;
  uint64_t skippedPolls_ = 0;
  volatile uint64_t *haltVariable_ = nullptr;
  TimeNs haltStart_ = 0;
  std::optional<TimeNs> haltRelease_;
  hostcpu::HostCpu *previousCpu_ = nullptr;
  Machine *previousMachine_ = nullptr;
  BootServices *previousBoot_ = nullptr;
};

}  // namespace sbsim
