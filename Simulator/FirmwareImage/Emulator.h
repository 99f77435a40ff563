// One emulated x86-64 processor (Unicorn) on which the firmware image runs.
// Guest and host share one address space: the image, the guest stack and the
// host memory the image reaches (system table, pool, protocol interfaces) are
// mapped into the guest at their host addresses, so a pointer means the same on
// both sides; the guest writes host memory only in pool and on the calling
// thread's stack, and reads the rest. Everything the processor shows comes from the machine attached to
// it: port accesses, CPUID, the interrupt flag, breakpoints, pause and byte
// accesses to memory nothing is mapped at, and the variable a halt polls. Calls cross the boundary both ways
// with the UEFI x64 calling convention: a guest call of a host function runs it
// natively with the guest's arguments, and Call runs a guest function for the
// host, nested as deep as the two call each other.
//
// A guest fault (an access to memory that is neither the image's, the stack's
// nor the host's, an invalid instruction, a processor exception, a halt, a jump
// to an address that is no host function) is recorded with its address and ends
// the call: inside Machine::Call by throwing CallStopped, which unwinds the host
// frames to it; outside any call the guest function returns 0. The watchdog
// ends a call the same way, from the port access that expired it, and so does
// the spin budget: a timer of the thread's processor time, armed for each
// outermost call, stops the engine when a whole budget passed without virtual
// time moving (no port access, pause, stall or memory-mapped access).
//
// The engine is made once and kept across boots with its translated code: a
// boot attaches its machine and the image's memory is restored by the loader.
#pragma once
#include <unicorn/unicorn.h>

#include <csignal>
#include <ctime>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "FirmwareImage/HaltWatch.h"
#include "HostImage/HostMappings.h"
#include "Core/Recorder.h"
#include "Machine/IdlePollProof.h"

namespace hostcpu {
class HostCpu;
}

namespace sbsim {

class Machine;
class Emulator;

// What a debugger attached to the processor hears of a run; it installs its own
// hooks on the engine when attached. Each call may block while the user looks.
class EmulatorDebugger {
 public:
  virtual ~EmulatorDebugger() = default;
  virtual void Attached(Emulator &emulator, Machine &machine) = 0;
  virtual void Detached(Emulator &emulator) = 0;
  // The call is ending early; the record holds why (a fault, the watchdog).
  virtual void CallStopping() = 0;
  // A guest call returned to its host caller.
  virtual void CallReturned() = 0;
};

class Emulator final : public PollStateSource {
 public:
  // Arguments passed on each crossing: four in registers, the rest on the stack.
  static constexpr size_t kArguments = 16;
  using Arguments = uint64_t[kArguments];

  Emulator();  // aborts the program when the engine cannot be made
  ~Emulator();
  Emulator(const Emulator &) = delete;
  Emulator &operator=(const Emulator &) = delete;

  // Maps page-aligned host memory of the image into the guest at its own
  // address, with UC_PROT_* access. False when the engine refuses.
  bool MapImage(uintptr_t begin, size_t size, uint32_t protection);
  // Drops the translations of code in [begin, end), which the host has rewritten.
  void DropTranslations(uint64_t begin, uint64_t end);
  // Lets the pause instructions in code [begin, end) advance virtual time, and
  // notes where its instructions may change the interrupt flag.
  void WatchCode(const uint8_t *begin, const uint8_t *end);

  // Whether the guest may read, or write, all of [address, address + size) as its
  // own accesses would find it: the image's sections and the guest stack by
  // their protection, host memory as it is lent (readable host memory read-only;
  // the attached machine's committed pool and the calling thread's stack also
  // writable). Device pages are not memory. For the services, which read and
  // write through the image's pointers.
  bool GuestMayRead(uint64_t address, size_t size);
  bool GuestMayWrite(uint64_t address, size_t size);

  // Reads guest memory as mapped in the engine, whatever its protection; false
  // where nothing is mapped. The guest stack and the image are read directly.
  bool ReadMemory(uint64_t address, void *buffer, size_t size);

  // The machine the processor acts on; null detaches it between boots.
  void Attach(Machine *machine);

  // Runs the guest function at target with args and returns its RAX.
  uint64_t Call(uint64_t target, const Arguments &args);

  // For instrumentation (a block hook, say): hooks added here stay across boots.
  uc_engine *Engine() { return uc_; }

  // Where a guest call returns to: the outermost call's run ends there.
  uint64_t ReturnAddress() const { return returnAddress_; }
  // The processor at the `in` being run: one word naming its whole state (the
  // same word at two reads only where every register the guest can set is the
  // same), and its stack with the host frames of the calls it is nested in.
  bool Registers(PollRegisters &registers) override;
  void Stacks(std::vector<MemoryRange> &ranges) override;

 private:
  struct DevicePage {
    Emulator *emulator;
    uint64_t base;
  };
  class Frame;

  void ClearStack();
  uint64_t Run(uint64_t rip);
  void CallHost(uint64_t function);
  void MapEntryStubs();
  uint64_t Abandon(uint64_t address, const std::string &text, FaultKind kind = FaultKind::GuestFault);
  bool IsHostFunction(uint64_t address);
  bool MapHostMemory(uint64_t address, size_t size);
  bool MapDevicePage(uint64_t address);
  void ReleaseHostMemory();
  void DropStalePool();
  MemoryRange HandedHostStack() const;
  void DropUnheldWindows();
  bool MarkUnheld(size_t first, size_t last, std::vector<bool> &unheld, std::vector<uint64_t> &holes) const;
  std::pair<uint64_t, uint64_t> FreeGapAround(uint64_t address) const;
  void AddGuestRange(uint64_t begin, uint64_t end);
  void RemoveGuestRange(uint64_t begin);
  bool GuestMay(uint64_t address, size_t size, uint32_t access);
  std::pair<uint64_t, uint32_t> AccessAt(uint64_t address);
  uint64_t Reg(int reg);
  void SetReg(int reg, uint64_t value);
  // guest flag -> machine; at every port access, so the usual case, no flag
  // writer run since the last, costs a test
  void SyncInterruptFlag() {
    if (flagsWritten_ || flagsAlwaysRead_) PassInterruptFlag();
  }
  void PassInterruptFlag();
  void LoadInterruptFlag();  // machine flag -> guest
  uint64_t FlagsWithMachineInterrupts();
  void Fail(std::exception_ptr error);
  void Retranslate();
  void DropTranslations();
  void ArmSpinTimer();
  void DisarmSpinTimer();
  void StopSpinTimer();
  static void OnSpinTick(int signal, siginfo_t *info, void *context);
  void SetFault(uint64_t address, std::string text, FaultKind kind = FaultKind::GuestFault);
  bool BorrowedTooMuch(uint64_t address);

  static uint32_t OnPortIn(uc_engine *uc, uint32_t port, int size, void *self);
  static void OnPortOut(uc_engine *uc, uint32_t port, int size, uint32_t value, void *self);
  static int OnCpuid(uc_engine *uc, void *self);
  static void OnInterrupt(uc_engine *uc, uint32_t number, void *self);
  static void OnFlagsWriter(uc_engine *uc, uint64_t address, uint32_t size, void *self);
  static void OnPause(uc_engine *uc, uint64_t address, uint32_t size, void *self);
  static bool OnInvalidMemory(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                              void *self);
  static uint64_t OnDeviceRead(uc_engine *uc, uint64_t offset, unsigned size, void *page);
  static void OnDeviceWrite(uc_engine *uc, uint64_t offset, unsigned size, uint64_t value, void *page);

  uc_engine *uc_ = nullptr;
  uc_context *reset_ = nullptr;  // the processor as made, restored for each outermost call
  // The processor states saved at the idle-poll proof's reads: the latest, whose
  // name the proof was handed last, and room for the next.
  uc_context *pollStates_[2] = {};
  int latestPollState_ = 0;
  bool havePollState_ = false;
  uint64_t pollStateName_ = 0;
  size_t contextBytes_ = 0;  // of a saved state, its header included
  uint8_t *stackMapping_ = nullptr;
  std::pair<uint64_t, uint64_t> entryStubs_;  // guest pages of int3 over the host's guest entries
  void *entryStubMapping_ = nullptr;
  size_t stackMappingSize_ = 0;
  uint64_t stackBottom_ = 0;
  uint64_t stackTop_ = 0;
  uint64_t returnAddress_ = 0;  // where every guest call returns to; the run stops there
  Machine *machine_ = nullptr;
  EmulatorDebugger *debugger_ = nullptr;
  hostcpu::HostCpu *cpu_ = nullptr;
  int depth_ = 0;
  size_t watchedInstructions_ = 0;  // instructions hooked, over every image mapped
  // The interrupt flag is read from the engine only after an instruction that
  // may have changed it ran, or always when not every such one is hooked.
  bool flagsWritten_ = false;
  bool flagsAlwaysRead_ = false;
  bool inPortRead_ = false;       // inside the machine's read for an `in`
  bool returned_ = false;         // the run reached the return address
  bool nestedRunEnded_ = false;   // a run nested in the current one has ended
  uint64_t hostStackFloor_ = 0;   // the host frames of the innermost run lie above
  std::exception_ptr failure_;         // thrown by the machine inside a hook, rethrown after the run
  std::optional<uint64_t> fetchedAt_;  // the address a fetch outside guest memory went to
  struct PendingFault {
    FaultKind kind;
    uint64_t address;
    std::string text;
  };
  std::optional<PendingFault> fault_;  // found inside a hook, recorded after the run
  HostMappings host_;
  std::vector<std::pair<uint64_t, uint64_t>> guestRanges_;  // [begin, end), ascending
  std::vector<std::pair<uint64_t, uint64_t>> borrowed_;     // host and device ranges of this call
  std::vector<std::pair<uint64_t, uint64_t>> standing_;     // pool and thread-stack ranges kept past it
  std::vector<std::pair<uint64_t, uint64_t>> keptWindows_;  // read-only host windows of earlier calls
  std::vector<uint64_t> holes_;  // where the last check of them found unmapped memory between two (ascending)
  std::deque<DevicePage> devicePages_;
  std::vector<std::pair<uint64_t, uint64_t>> imageCode_;  // executable ranges of the images mapped
  struct ImageRange {
    uint64_t begin, end;
    uint32_t protection;  // UC_PROT_*
  };
  std::vector<ImageRange> imageRanges_;  // every range MapImage mapped
  std::unordered_set<uint64_t> hostFunctions_;  // entries the guest has called
  bool haveSpinTimer_ = false;
  timer_t spinTimer_{};
  uint64_t spinBudgetNs_ = 0;     // of the call the timer is armed for
  uint64_t spinPeriodNs_ = 0;     // of the running timer; 0: stopped
  uint64_t clockAtTick_ = 0;      // virtual time at the last tick
  int quietTicks_ = 0;            // ticks in a row that found it unchanged
  volatile sig_atomic_t spinStopped_ = 0;
  std::optional<HaltWatch> halt_;
  bool retranslate_ = false;  // the engine was stopped to drop its translations
};

}  // namespace sbsim
