// The emulated x86-64 processor the firmware image runs on: memory, hooks, calls in and out, faults.
#include "FirmwareImage/Emulator.h"
#include "Core/CountText.h"
#include "Core/HexText.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Core/HostObjectArena.h"
#include "HostImage/GuestEntry.h"
#include "Machine/Machine.h"
#include "Core/ThreadCpuTimer.h"
#include "Core/ThreadStack.h"

namespace sbsim {
namespace {

constexpr uint64_t kPage = 0x1000;
constexpr size_t kStackBytes = 1u << 20;
constexpr uint32_t kTranslationBufferBytes = 64u << 20;
constexpr size_t kGuardBytes = 64u << 10;  // inaccessible below the stack, so an overflow faults
constexpr uint64_t kInterruptFlag = 1u << 9;
constexpr uint64_t kFlagsReserved = 1u << 1;
constexpr uint64_t kNestedGap = 256;            // left below the outer frame's stack pointer
constexpr uint64_t kBorrowWindow = 64u << 10;   // host memory mapped into the guest at a time
// Host windows and device pages one outermost call may borrow: each is a region
// of the engine, which has room for a few thousand and grows slower with each.
constexpr size_t kMaxBorrowed = 512;
// Host windows kept lent for later calls; past this many they are unmapped.
constexpr size_t kMaxKept = 64;

int SpinSignal() { return SIGRTMIN + 3; }
// The spin timer ticks this many times a budget: a call is stopped after between
// one budget and one and an eighth of no progress.
constexpr int kTicksPerBudget = 8;

// The emulator whose call the spin timer of this thread watches; a tick for any
// other (one pending from an earlier call) is passed over.
thread_local Emulator *tSpinWatched = nullptr;

uint64_t PageDown(uint64_t address) { return address & ~(kPage - 1); }
uint64_t PageUp(uint64_t address) { return (address + kPage - 1) & ~(kPage - 1); }

void Check(uc_err error, const char *what) {
  if (error != UC_ERR_OK) {
    std::fprintf(stderr, "sbsim: the processor emulator failed to %s: %s\n", what, uc_strerror(error));
    std::abort();
  }
}

using HostFunction = uint64_t(EFIAPI *)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                        uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                        uint64_t, uint64_t);

// The registers a guest function keeps for its caller, and the stack pointer.
constexpr int kKeptRegisters[] = {UC_X86_REG_RSP, UC_X86_REG_RBX, UC_X86_REG_RBP, UC_X86_REG_RSI,
                                  UC_X86_REG_RDI, UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14,
                                  UC_X86_REG_R15};
constexpr int kKeptCount = sizeof kKeptRegisters / sizeof kKeptRegisters[0];

}  // namespace

// One guest call: the depth, the outer call's registers around a nested one, and
// the host memory lent to the outermost one.
class Emulator::Frame {
 public:
  explicit Frame(Emulator &emulator) : emulator_(emulator), outermost_(emulator.depth_ == 0) {
    if (outermost_) {
      uc_context_restore(emulator_.uc_, emulator_.reset_);
      emulator_.DropStalePool();
      emulator_.DropUnheldWindows();
      emulator_.ArmSpinTimer();
    } else {
      Kept(&uc_reg_read_batch);
    }
    emulator_.depth_++;
  }
  ~Frame() {
    emulator_.depth_--;
    if (outermost_) {
      emulator_.DisarmSpinTimer();
      emulator_.ReleaseHostMemory();
    } else {
      Kept([](uc_engine *uc, int *regs, void **values, int count) {
        return uc_reg_write_batch(uc, regs, values, count);
      });
    }
  }
  Frame(const Frame &) = delete;
  Frame &operator=(const Frame &) = delete;
  bool Outermost() const { return outermost_; }
  uint64_t OuterStackPointer() const { return kept_[0]; }

 private:
  // Reads or writes the kept registers with a batch access of the engine.
  void Kept(uc_err (*access)(uc_engine *, int *, void **, int)) {
    int regs[kKeptCount];
    void *values[kKeptCount];
    for (int i = 0; i < kKeptCount; i++) {
      regs[i] = kKeptRegisters[i];
      values[i] = &kept_[i];
    }
    access(emulator_.uc_, regs, values, kKeptCount);
  }

  Emulator &emulator_;
  bool outermost_;
  uint64_t kept_[kKeptCount] = {};
};

Emulator::Emulator() {
  Check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc_), "open an x86-64 engine");
  // The engine's default buffer for translated code is a gigabyte of address
  // space; one image's code needs a small part of it, and sbsim must run in a
  // few gigabytes of virtual memory with several engines at once.
  Check(uc_ctl_set_tcg_buffer_size(uc_, kTranslationBufferBytes), "size its translation buffer");
  stackMappingSize_ = kGuardBytes + kStackBytes + kPage;
  void *mapping = mmap(nullptr, stackMappingSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    std::fputs("sbsim: cannot map the guest stack\n", stderr);
    std::abort();
  }
  stackMapping_ = static_cast<uint8_t *>(mapping);
  stackBottom_ = reinterpret_cast<uint64_t>(stackMapping_) + kGuardBytes;
  stackTop_ = stackBottom_ + kStackBytes;
  returnAddress_ = stackTop_;
  mprotect(reinterpret_cast<void *>(stackBottom_), kStackBytes + kPage, PROT_READ | PROT_WRITE);
  // int3 where every guest call returns, and the breakpoint hook ends the run
  // there; hlt after it, so that a jump past it halts. A stop at an exit
  // address instead would make the engine translate that block anew on every run.
  std::memset(reinterpret_cast<void *>(returnAddress_), 0xF4, kPage);
  *reinterpret_cast<uint8_t *>(returnAddress_) = 0xCC;
  mprotect(reinterpret_cast<void *>(returnAddress_), kPage, PROT_READ);
  Check(uc_mem_map_ptr(uc_, stackBottom_, kStackBytes, UC_PROT_READ | UC_PROT_WRITE,
                       reinterpret_cast<void *>(stackBottom_)),
        "map the guest stack");
  Check(uc_mem_map_ptr(uc_, returnAddress_, kPage, UC_PROT_READ | UC_PROT_EXEC,
                       reinterpret_cast<void *>(returnAddress_)),
        "map the return page");
  AddGuestRange(reinterpret_cast<uint64_t>(stackMapping_), reinterpret_cast<uint64_t>(stackMapping_) + stackMappingSize_);
  MapEntryStubs();
  // No exit address: runs end in hooks only.
  Check(uc_ctl_exits_enable(uc_), "enable its exit list");
  Check(uc_ctl_set_exits(uc_, &returnAddress_, 0), "empty its exit list");
  auto [objectsBegin, objectsEnd] = HostObjectArena::Range();
  if (objectsEnd > objectsBegin) {
    Check(uc_mem_map_ptr(uc_, objectsBegin, objectsEnd - objectsBegin, UC_PROT_READ,
                         reinterpret_cast<void *>(objectsBegin)),
          "map the host-object arena");
    AddGuestRange(objectsBegin, objectsEnd);
  }

  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(&OnPortIn), this, 1, 0, UC_X86_INS_IN),
        "hook in");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(&OnPortOut), this, 1, 0, UC_X86_INS_OUT),
        "hook out");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void *>(&OnCpuid), this, 1, 0, UC_X86_INS_CPUID),
        "hook cpuid");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&OnInterrupt), this, 1, 0),
        "hook interrupts");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&OnInvalidMemory), this, 1, 0),
        "hook invalid memory accesses");
  halt_.emplace(uc_, stackBottom_, stackTop_);
  Check(uc_context_alloc(uc_, &reset_), "allocate a processor context");
  Check(uc_context_save(uc_, reset_), "save the processor state");
  // The two states the idle-poll proof compares start as copies of one saved
  // state, so that what a save does not write (the padding of the context's
  // header) is the same in both.
  contextBytes_ = uc_context_size(uc_);
  for (uc_context *&state : pollStates_) {
    Check(uc_context_alloc(uc_, &state), "allocate a processor context");
    std::memcpy(state, reset_, contextBytes_);
  }
}

// The host functions the machine hands to the image lie in one section; in the
// guest its pages hold only int3, so a call of one stops at its first byte in
// the breakpoint hook, which runs the function (OnInterrupt). The guest thus
// reads int3 there, not the host's code.
void Emulator::MapEntryStubs() {
  auto [sectionBegin, sectionEnd] = GuestEntrySection();
  uint64_t begin = PageDown(sectionBegin);
  uint64_t end = PageUp(sectionEnd);
  void *stubs = mmap(nullptr, end - begin, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stubs == MAP_FAILED) {
    std::fputs("sbsim: cannot map the guest-entry stubs\n", stderr);
    std::abort();
  }
  std::memset(stubs, 0xCC, end - begin);
  mprotect(stubs, end - begin, PROT_READ);
  Check(uc_mem_map_ptr(uc_, begin, end - begin, UC_PROT_READ | UC_PROT_EXEC, stubs), "map the guest-entry stubs");
  AddGuestRange(begin, end);
  entryStubs_ = {begin, end};
  entryStubMapping_ = stubs;
}

Emulator::~Emulator() {
  StopSpinTimer();
  if (haveSpinTimer_) {
    timer_delete(spinTimer_);
  }
  uc_context_free(reset_);
  for (uc_context *state : pollStates_) {
    uc_context_free(state);
  }
  uc_close(uc_);
  munmap(stackMapping_, stackMappingSize_);
  munmap(entryStubMapping_, entryStubs_.second - entryStubs_.first);
}

bool Emulator::MapImage(uintptr_t begin, size_t size, uint32_t protection) {
  if (uc_mem_map_ptr(uc_, begin, size, protection, reinterpret_cast<void *>(begin)) != UC_ERR_OK) {
    return false;
  }
  AddGuestRange(begin, begin + size);
  imageRanges_.push_back({begin, begin + size, protection});
  if ((protection & UC_PROT_EXEC) != 0) {
    imageCode_.push_back({begin, begin + size});
  }
  return true;
}

// The engine walks its list of code hooks for every instruction it translates,
// so an image made of pause instructions could make each one cost milliseconds.
// Past this many hooked instructions, pauses are left unhooked (a loop of them
// then makes no progress in virtual time and ends at the host budget as a spin
// loop) and the interrupt flag is read at every access again.
constexpr size_t kMaxWatchedInstructions = 4096;

namespace {

bool IsPrefix(uint8_t byte) {
  return (byte >= 0x40 && byte <= 0x4F) || byte == 0x66 || byte == 0x67 || byte == 0xF0 || byte == 0xF2 ||
         byte == 0xF3 || byte == 0x26 || byte == 0x2E || byte == 0x36 || byte == 0x3E || byte == 0x64 || byte == 0x65;
}

// Whether an instruction that may load the interrupt flag could begin with the
// opcode at `at`: cli, sti, popf, iret, or (after 0x0F) sysret, sysexit, rsm.
bool WritesFlags(const uint8_t *at, const uint8_t *end) {
  switch (at[0]) {
    case 0xFA: case 0xFB: case 0x9D: case 0xCF:
      return true;
    case 0x0F:
      return at + 1 < end && (at[1] == 0x07 || at[1] == 0x35 || at[1] == 0xAA);
    default:
      return false;
  }
}

}  // namespace

void Emulator::WatchCode(const uint8_t *begin, const uint8_t *end) {
  auto hook = [&](const uint8_t *at, void *callback) {
    if (watchedInstructions_ >= kMaxWatchedInstructions) {
      return false;
    }
    watchedInstructions_++;
    auto address = reinterpret_cast<uint64_t>(at);
    uc_hook added;
    Check(uc_hook_add(uc_, &added, UC_HOOK_CODE, callback, this, address, address), "hook an instruction");
    return true;
  };
  // A hook fires only where an instruction starts, so every place one could is hooked.
  for (const uint8_t *at = begin; at < end; at++) {
    if (at + 1 < end && at[0] == 0xF3 && at[1] == 0x90) {
      hook(at, reinterpret_cast<void *>(&OnPause));
    }
    if (!WritesFlags(at, end)) {
      continue;
    }
    // The instruction may begin at a prefix before the opcode.
    for (const uint8_t *start = at; start >= begin && (start == at || IsPrefix(*start)) && at - start < 15; start--) {
      if (!hook(start, reinterpret_cast<void *>(&OnFlagsWriter))) {
        flagsAlwaysRead_ = true;
      }
    }
  }
}

void Emulator::Attach(Machine *machine) {
  StopSpinTimer();
  if (debugger_ != nullptr) {
    debugger_->Detached(*this);
  }
  debugger_ = machine != nullptr ? machine->debugger() : nullptr;
  if (machine_ != nullptr) {
    machine_->SetPollStateSource(nullptr);
  }
  if (machine != nullptr) {
    machine->SetPollStateSource(this);
  }
  machine_ = machine;
  hostFunctions_.clear();  // host code may have been unloaded between boots
  cpu_ = machine;
  if (halt_->Stop()) {
    DropTranslations();
  }
  if (machine != nullptr) {
    ClearStack();
  }
  if (debugger_ != nullptr) {
    debugger_->Attached(*this, *machine);
  }
}

// Every boot starts on a zeroed stack, as the first did: a driver that reads a
// local before setting it then sees the same on every boot. The pages in memory
// (those the last boots used) are cleared in place, since dropping them would
// cost a fault each to bring them back; the rest are dropped, which reads as
// zero whether they were never touched or swapped out.
void Emulator::ClearStack() {
  auto *stack = reinterpret_cast<uint8_t *>(stackBottom_);
  constexpr size_t kPages = kStackBytes / kPage;
  unsigned char resident[kPages];
  if (mincore(stack, kStackBytes, resident) != 0) {
    madvise(stack, kStackBytes, MADV_DONTNEED);
    return;
  }
  for (size_t first = 0; first < kPages;) {
    bool inMemory = (resident[first] & 1) != 0;
    size_t last = first;
    while (last < kPages && ((resident[last] & 1) != 0) == inMemory) {
      last++;
    }
    uint8_t *begin = stack + first * kPage;
    size_t bytes = (last - first) * kPage;
    if (inMemory) {
      std::memset(begin, 0, bytes);
    } else {
      madvise(begin, bytes, MADV_DONTNEED);
    }
    first = last;
  }
}

uint64_t Emulator::Call(uint64_t target, const Arguments &args) {
  Frame frame(*this);
  uint64_t top = frame.Outermost() ? stackTop_ : (frame.OuterStackPointer() - kNestedGap) & ~uint64_t{15};
  // [rsp] the return address, then the callee's 32-byte home area, then the fifth argument on.
  uint64_t home = (top - 32 - 8 * (kArguments - 4)) & ~uint64_t{15};
  uint64_t rsp = home - 8;
  if (rsp < stackBottom_ || top > stackTop_) {
    return Abandon(target, "guest fault: the guest stack is exhausted by nested calls");
  }
  auto *slots = reinterpret_cast<uint64_t *>(rsp);
  slots[0] = returnAddress_;
  for (size_t i = 4; i < kArguments; i++) {
    slots[1 + 4 + (i - 4)] = args[i];
  }
  const int regs[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9, UC_X86_REG_RSP};
  const uint64_t values[] = {args[0], args[1], args[2], args[3], rsp};
  for (size_t i = 0; i < 5; i++) {
    SetReg(regs[i], values[i]);
  }
  SetReg(UC_X86_REG_RFLAGS, kFlagsReserved);
  LoadInterruptFlag();
  return Run(target);
}

uint64_t Emulator::Run(uint64_t rip) {
  // The host frames from here up stay as they are while the guest runs.
  struct Floor {
    Emulator &emulator;
    uint64_t outer;
    ~Floor() { emulator.hostStackFloor_ = outer; }
  } floor{*this, std::exchange(hostStackFloor_, reinterpret_cast<uint64_t>(__builtin_frame_address(0)))};
  for (;;) {
    if (retranslate_) {
      retranslate_ = false;
      DropTranslations();
    }
    fetchedAt_.reset();
    fault_.reset();
    returned_ = false;
    nestedRunEnded_ = false;
    uc_err error = uc_emu_start(uc_, rip, 0, 0, 0);
    SyncInterruptFlag();
    bool returned = std::exchange(returned_, false);
    // A nested run's stop also stops this one, where the host function it ran
    // in returned to: nothing of the guest has run since, so it goes on there.
    bool resume = std::exchange(nestedRunEnded_, false) && !returned;
    nestedRunEnded_ = depth_ > 1;
    if (failure_) {
      if (debugger_ != nullptr) {
        debugger_->CallStopping();
      }
      std::exception_ptr failure = failure_;
      failure_ = nullptr;
      std::rethrow_exception(failure);
    }
    rip = returned ? returnAddress_ : Reg(UC_X86_REG_RIP);
    if (fault_) {
      return Abandon(fault_->address, fault_->text, fault_->kind);
    }
    if (spinStopped_ && rip != returnAddress_) {
      spinStopped_ = 0;
      return Abandon(rip,
                     "spin loop: a call into the image ran " + std::to_string(spinBudgetNs_ / kNsPerMs) +
                         " ms of host processor time without a port access, a pause or a stall; it was at " + Hex(rip),
                     FaultKind::SpinLoop);
    }
    spinStopped_ = 0;
    if ((retranslate_ || resume) && error == UC_ERR_OK && rip != returnAddress_) {
      continue;
    }
    if (error == UC_ERR_OK) {
      if (rip == returnAddress_) {
        if (debugger_ != nullptr) {
          debugger_->CallReturned();
        }
        return Reg(UC_X86_REG_RAX);
      }
      return Abandon(rip - 1, "guest fault: the processor halted (hlt) at " + Hex(rip - 1));
    }
    if ((error == UC_ERR_FETCH_UNMAPPED || error == UC_ERR_FETCH_PROT) && fetchedAt_) {
      return Abandon(*fetchedAt_, "guest fault: jump to " + Hex(*fetchedAt_) + ", outside the image");
    }
    if (error == UC_ERR_INSN_INVALID) {
      return Abandon(rip, "guest fault: invalid instruction at " + Hex(rip));
    }
    return Abandon(rip, std::string("guest fault: ") + uc_strerror(error) + " at " + Hex(rip));
  }
}

// The guest has called function, a host function: [rsp] is its return address.
// Runs it from the breakpoint hook of its stub, so the engine goes on at the
// return address without being stopped and started again (each start makes
// the engine translate the code it starts at anew).
void Emulator::CallHost(uint64_t function) {
  Arguments args = {};
  int regs[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9, UC_X86_REG_RSP};
  uint64_t rsp = 0;
  void *values[] = {&args[0], &args[1], &args[2], &args[3], &rsp};
  uc_reg_read_batch(uc_, regs, values, 5);
  uint64_t returnTo = 0;
  uint64_t slotsEnd = rsp + 8 + 8 * kArguments;
  if (rsp >= stackBottom_ && slotsEnd <= stackTop_ && slotsEnd > rsp) {
    // The guest stack is the emulator's own memory: read as the guest would,
    // aligned or not.
    const auto *slots = reinterpret_cast<const uint8_t *>(rsp);
    std::memcpy(&returnTo, slots, sizeof returnTo);
    for (size_t i = 4; i < kArguments; i++) {
      std::memcpy(&args[i], slots + 8 * (1 + i), sizeof args[i]);
    }
  } else {
    if (uc_mem_read(uc_, rsp, &returnTo, sizeof returnTo) != UC_ERR_OK) {
      SetFault(rsp, "guest fault: call of " + Hex(function) + " with no stack to return on");
      return;
    }
    for (size_t i = 4; i < kArguments; i++) {
      uc_mem_read(uc_, rsp + 8 + 8 * i, &args[i], sizeof args[i]);  // what is not there stays zero
    }
  }
  auto host = reinterpret_cast<HostFunction>(function);
  GuestCallSite site(returnTo);
  uint64_t result = host(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9],
                         args[10], args[11], args[12], args[13], args[14], args[15]);
  uint64_t flags = FlagsWithMachineInterrupts();
  uint64_t stackAfter = rsp + 8;
  int written[] = {UC_X86_REG_RAX, UC_X86_REG_RSP, UC_X86_REG_RFLAGS, UC_X86_REG_RIP};
  void *results[] = {&result, &stackAfter, &flags, &returnTo};
  uc_reg_write_batch(uc_, written, results, 4);
}

uint64_t Emulator::Abandon(uint64_t address, const std::string &text, FaultKind kind) {
  machine_->recorder().AddFault(machine_->clock().Now(), kind, text, address);
  machine_->recorder().faults.back().pc = Reg(UC_X86_REG_RIP);
  if (debugger_ != nullptr) {
    debugger_->CallStopping();
  }
  if (machine_->InCall()) {
    throw CallStopped{};
  }
  return 0;
}

// A host function is the first instruction of host code that has unwind
// information (every compiled function has): a jump into the middle of host
// code, or into code with none, is the guest's fault, not a call that runs
// whatever bytes are there.
bool Emulator::IsHostFunction(uint64_t address) {
  if (hostFunctions_.contains(address)) {
    return true;
  }
  if (!IsGuestEntryStart(address)) {
    return false;
  }
  std::optional<HostMapping> mapping = host_.Find(address);
  if (mapping && !mapping->execute) {
    host_.Invalidate();
    mapping = host_.Find(address);
  }
  if (!mapping || !mapping->execute) {
    return false;
  }
  hostFunctions_.insert(address);
  return true;
}

bool Emulator::ReadMemory(uint64_t address, void *buffer, size_t size) {
  auto within = [&](uint64_t begin, uint64_t end) { return address >= begin && address <= end && end - address >= size; };
  bool direct = within(stackBottom_, stackTop_) ||
                std::any_of(imageRanges_.begin(), imageRanges_.end(), [&](const ImageRange &range) {
                  return (range.protection & UC_PROT_READ) != 0 && within(range.begin, range.end);
                });
  if (direct) {
    std::memcpy(buffer, reinterpret_cast<const void *>(address), size);
    return true;
  }
  return uc_mem_read(uc_, address, buffer, size) == UC_ERR_OK;
}

bool Emulator::GuestMayRead(uint64_t address, size_t size) { return GuestMay(address, size, UC_PROT_READ); }

bool Emulator::GuestMayWrite(uint64_t address, size_t size) { return GuestMay(address, size, UC_PROT_WRITE); }

bool Emulator::GuestMay(uint64_t address, size_t size, uint32_t access) {
  if (size > ~uint64_t{0} - address) {
    return false;
  }
  for (uint64_t at = address, end = address + size; at < end;) {
    auto [until, allowed] = AccessAt(at);
    if ((allowed & access) != access) {
      return false;
    }
    at = until;
  }
  return true;
}

// The access the guest has at address, and where that run of it ends.
std::pair<uint64_t, uint32_t> Emulator::AccessAt(uint64_t address) {
  for (const ImageRange &range : imageRanges_) {
    if (address >= range.begin && address < range.end) {
      return {range.end, range.protection};
    }
  }
  if (address >= stackBottom_ && address < stackTop_) {
    return {stackTop_, UC_PROT_READ | UC_PROT_WRITE};
  }
  auto [objectsBegin, objectsEnd] = HostObjectArena::Range();
  if (address >= objectsBegin && address < objectsEnd) {
    return {objectsEnd, UC_PROT_READ};
  }
  for (const DevicePage &page : devicePages_) {
    if (address >= page.base && address < page.base + kPage) {
      return {page.base + kPage, 0};
    }
  }
  std::optional<HostMapping> mapping = host_.Find(address);
  if (!mapping || !mapping->read) {
    return {address + 1, 0};
  }
  uint64_t end = mapping->end;
  uint32_t allowed = UC_PROT_READ;
  if (machine_ != nullptr) {
    for (auto [zoneBegin, zoneEnd] : {machine_->pool().Committed(), HandedHostStack()}) {
      if (address >= zoneBegin && address < zoneEnd) {
        end = std::min<uint64_t>(end, zoneEnd);
        allowed |= mapping->write ? UC_PROT_WRITE : 0;
      } else if (zoneBegin > address) {
        end = std::min<uint64_t>(end, zoneBegin);
      }
    }
  }
  // The engine's own ranges (the guest stack, the images) lie apart from host
  // memory the guest is lent, so the run ends where the next one begins.
  for (const auto &[rangeBegin, rangeEnd] : guestRanges_) {
    if (rangeBegin > address) {
      end = std::min(end, rangeBegin);
      break;
    }
  }
  return {end, allowed};
}

// The unmapped guest range around address, [begin, end); empty when it is mapped.
std::pair<uint64_t, uint64_t> Emulator::FreeGapAround(uint64_t address) const {
  uint64_t begin = 0;
  for (const auto &[rangeBegin, rangeEnd] : guestRanges_) {
    if (address < rangeBegin) {
      return {begin, rangeBegin};
    }
    if (address < rangeEnd) {
      return {address, address};
    }
    begin = rangeEnd;
  }
  return {begin, ~uint64_t{0}};
}

// Lends the guest the host memory around address, read-only or read-write as
// the host has it and never executable, for the rest of the outermost call. The
// window is small: unmapping costs the engine per page.
bool Emulator::MapHostMemory(uint64_t address, size_t size) {
  for (int attempt = 0; attempt < 2; attempt++) {
    std::optional<HostMapping> mapping = host_.Find(address);
    if (!mapping) {
      return false;
    }
    if (!mapping->read) {  // the host may have made it accessible since the map was read
      host_.Invalidate();
      continue;
    }
    auto [gapBegin, gapEnd] = FreeGapAround(address);
    if (gapBegin == gapEnd) {
      return false;
    }
    uint64_t page = PageDown(address);
    uint64_t begin = std::max({uint64_t{mapping->begin}, gapBegin, page > kBorrowWindow ? page - kBorrowWindow : 0});
    uint64_t end = std::min({uint64_t{mapping->end}, gapEnd, PageUp(address + size) + kBorrowWindow});
    // The guest writes host memory only in pool blocks and, where the machine
    // hands it its frames, on the calling thread's stack (a host caller's
    // out-parameters); everything else is lent read-only, so that a wild write
    // cannot reach the host's own data. Both stay mapped in the engine past the
    // call (Standing), so they are lent whole: the committed pool, and the
    // mapped part of the thread's stack.
    bool writable = false;
    for (auto [zoneBegin, zoneEnd] : {machine_->pool().Committed(), HandedHostStack()}) {
      if (address >= zoneBegin && address < zoneEnd) {
        begin = std::max<uint64_t>(mapping->begin, zoneBegin);
        end = std::min<uint64_t>(mapping->end, zoneEnd);
        writable = true;
      } else if (zoneEnd <= address) {
        begin = std::max<uint64_t>(begin, zoneEnd);
      } else if (zoneBegin > address) {
        end = std::min<uint64_t>(end, zoneBegin);
      }
    }
    // Pool committed since a part of it was lent is lent beside that part.
    begin = PageUp(std::max(begin, gapBegin));
    end = PageDown(std::min(end, gapEnd));
    if (begin > page || end <= page) {
      return false;
    }
    // The map read last may be out of date: the host must still hold every page lent.
    if (msync(reinterpret_cast<void *>(begin), end - begin, MS_ASYNC) != 0) {
      host_.Invalidate();
      continue;
    }
    uint32_t protection = UC_PROT_READ | (writable && mapping->write ? UC_PROT_WRITE : 0);
    if (uc_mem_map_ptr(uc_, begin, end - begin, protection, reinterpret_cast<void *>(begin)) != UC_ERR_OK) {
      return false;
    }
    AddGuestRange(begin, end);
    if (writable) {
      standing_.push_back({begin, end});
    } else {
      borrowed_.push_back({begin, end});
    }
    return true;
  }
  return false;
}

// Lent pool and stack memory stays mapped across calls and boots while it is
// still what it was lent as: the thread's stack never shrinks, and pool is
// checked against the committed arena of the machine now attached (a machine's
// arena may be unmapped with it, and its addresses reused by other host memory).
void Emulator::DropStalePool() {
  MemoryRange committed = machine_->pool().Committed();
  MemoryRange stack = HandedHostStack();
  auto inside = [](std::pair<uint64_t, uint64_t> range, MemoryRange zone) {
    return range.first >= zone.begin && range.second <= zone.end;
  };
  std::erase_if(standing_, [&](const std::pair<uint64_t, uint64_t> &range) {
    auto [begin, end] = range;
    if (inside(range, committed) || inside(range, stack)) {
      return false;
    }
    uc_mem_unmap(uc_, begin, end - begin);
    RemoveGuestRange(begin);
    return true;
  });
}

// A byte access to memory that is neither guest nor host memory goes to the
// machine, as the host image's MmioRead8 and MmioWrite8 do.
bool Emulator::MapDevicePage(uint64_t address) {
  uint64_t page = PageDown(address);
  auto [gapBegin, gapEnd] = FreeGapAround(address);
  if (gapBegin > page || gapEnd < page + kPage) {
    return false;
  }
  DevicePage &device = devicePages_.emplace_back(DevicePage{this, page});
  if (uc_mmio_map(uc_, page, kPage, &OnDeviceRead, &device, &OnDeviceWrite, &device) != UC_ERR_OK) {
    devicePages_.pop_back();
    return false;
  }
  AddGuestRange(page, page + kPage);
  borrowed_.push_back({page, page + kPage});
  return true;
}

// A call that reaches memory all over the address space (a wild pointer
// walking it) is stopped before the engine runs out of regions.
bool Emulator::BorrowedTooMuch(uint64_t address) {
  if (borrowed_.size() < kMaxBorrowed) {
    return false;
  }
  SetFault(address,
           "resource limit: the call reached " + std::to_string(kMaxBorrowed) +
               " separate areas of memory outside the image and was stopped at an access to " + Hex(address),
           FaultKind::ResourceLimit);
  return true;
}

// At the end of the outermost call. Device pages are unmapped; host windows
// stay lent, read-only, for later calls (unmapping costs the engine more than
// the rest of a boot), but the host may free and unmap memory between calls, so
// the next outermost call first checks that it still holds each one.
void Emulator::ReleaseHostMemory() {
  for (const auto &[begin, end] : borrowed_) {
    uint64_t base = begin;
    bool device = std::any_of(devicePages_.begin(), devicePages_.end(),
                              [base](const DevicePage &page) { return page.base == base; });
    if (device || keptWindows_.size() >= kMaxKept) {
      uc_mem_unmap(uc_, begin, end - begin);
      RemoveGuestRange(begin);
    } else {
      keptWindows_.push_back({begin, end});
    }
  }
  borrowed_.clear();
  devicePages_.clear();
}

// A kept window goes when the host no longer holds it, or when it reaches into
// the attached machine's pool arena or the thread's stack, which are lent
// writable (memory the host unmapped may since have been mapped again as those).
void Emulator::DropUnheldWindows() {
  auto overlaps = [](uint64_t begin, uint64_t end, std::pair<uint64_t, uint64_t> zone) {
    return begin < zone.second && zone.first < end;
  };
  std::pair<uint64_t, uint64_t> arena = machine_->pool().Arena();
  std::pair<uint64_t, uint64_t> stack{ThreadStack().begin, ThreadStack().end};
  std::sort(keptWindows_.begin(), keptWindows_.end());
  std::vector<bool> drop(keptWindows_.size());
  // The windows are checked in spans split first at the holes the last check found.
  std::vector<uint64_t> holes;
  for (size_t first = 0, last = 1; first < keptWindows_.size(); last++) {
    if (last == keptWindows_.size() ||
        (keptWindows_[last].first != keptWindows_[last - 1].second &&
         std::binary_search(holes_.begin(), holes_.end(), keptWindows_[last - 1].second))) {
      if (last < keptWindows_.size()) {
        holes.push_back(keptWindows_[last - 1].second);
      }
      MarkUnheld(first, last, drop, holes);
      first = last;
    }
  }
  std::sort(holes.begin(), holes.end());
  holes_ = std::move(holes);
  for (size_t i = 0; i < keptWindows_.size(); i++) {
    auto [begin, end] = keptWindows_[i];
    drop[i] = drop[i] || overlaps(begin, end, arena) || overlaps(begin, end, stack);
  }
  size_t index = 0;
  std::erase_if(keptWindows_, [&](const std::pair<uint64_t, uint64_t> &range) {
    if (!drop[index++]) {
      return false;
    }
    host_.Invalidate();
    uc_mem_unmap(uc_, range.first, range.second - range.first);
    RemoveGuestRange(range.first);
    return true;
  });
}

// Marks the kept windows [first, last) (sorted) the host no longer holds, and
// whether it holds them all. A span the host holds whole, gaps included, holds
// every window in it, which one system call shows; the windows lie apart in
// the host heap, though, often with unmapped memory between. A span that is
// not held is split at its widest gap, down to single windows; a gap whose two
// sides are held while the span is not holds a hole, which the next check
// splits at first (`holes`), so that a check of windows all still held costs
// one call per hole between them and one more.
bool Emulator::MarkUnheld(size_t first, size_t last, std::vector<bool> &unheld, std::vector<uint64_t> &holes) const {
  uint64_t begin = keptWindows_[first].first;
  uint64_t end = keptWindows_[last - 1].second;
  if (msync(reinterpret_cast<void *>(begin), end - begin, MS_ASYNC) == 0) {
    return true;
  }
  if (last - first == 1) {
    unheld[first] = true;
    return false;
  }
  size_t split = first + 1;
  for (size_t i = first + 2; i < last; i++) {
    if (keptWindows_[i].first - keptWindows_[i - 1].second > keptWindows_[split].first - keptWindows_[split - 1].second) {
      split = i;
    }
  }
  bool lower = MarkUnheld(first, split, unheld, holes);
  bool upper = MarkUnheld(split, last, unheld, holes);
  if (lower && upper) {
    holes.push_back(keptWindows_[split - 1].second);
  }
  return false;
}

void Emulator::AddGuestRange(uint64_t begin, uint64_t end) {
  auto at = std::lower_bound(guestRanges_.begin(), guestRanges_.end(), std::pair{begin, end});
  guestRanges_.insert(at, {begin, end});
}

void Emulator::RemoveGuestRange(uint64_t begin) {
  std::erase_if(guestRanges_, [&](const auto &range) { return range.first == begin; });
}

uint64_t Emulator::Reg(int reg) {
  uint64_t value = 0;
  uc_reg_read(uc_, reg, &value);
  return value;
}

void Emulator::SetReg(int reg, uint64_t value) { uc_reg_write(uc_, reg, &value); }

// The flag changes only by instructions between two of these; recording the
// change here gives it the time it had, since only the machine advances time.
void Emulator::PassInterruptFlag() {
  flagsWritten_ = false;
  bool enabled = (Reg(UC_X86_REG_RFLAGS) & kInterruptFlag) != 0;
  if (enabled != cpu_->InterruptsEnabled()) {
    cpu_->SetInterrupts(enabled);
  }
}

void Emulator::LoadInterruptFlag() { SetReg(UC_X86_REG_RFLAGS, FlagsWithMachineInterrupts()); }

// The guest's RFLAGS with the machine's interrupt flag in it.
uint64_t Emulator::FlagsWithMachineInterrupts() {
  uint64_t flags = Reg(UC_X86_REG_RFLAGS);
  return cpu_->InterruptsEnabled() ? flags | kInterruptFlag : flags & ~kInterruptFlag;
}

// The timer counts this thread's processor time, so that a loaded host does
// not make a call look stuck. It is made once and runs while a machine is
// attached (setting it costs a system call, and a boot makes many calls); a
// tick between calls is passed over, and a call starts counting afresh.
void Emulator::ArmSpinTimer() {
  spinBudgetNs_ = machine_->options().spinBudgetHostNs;
  spinStopped_ = 0;
  if (spinBudgetNs_ == 0) {
    return;
  }
  if (!haveSpinTimer_) {
    static std::once_flag installed;
    std::call_once(installed, [] {
      struct sigaction action {};
      action.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&action.sa_mask);
      action.sa_sigaction = &OnSpinTick;
      sigaction(SpinSignal(), &action, nullptr);
    });
    haveSpinTimer_ = MakeThreadCpuTimer(SpinSignal(), this, &spinTimer_);
    if (!haveSpinTimer_) {
      return;
    }
  }
  clockAtTick_ = machine_->clock().Now();
  quietTicks_ = 0;
  tSpinWatched = this;
  if (spinPeriodNs_ != spinBudgetNs_ / kTicksPerBudget) {
    spinPeriodNs_ = std::max<uint64_t>(spinBudgetNs_ / kTicksPerBudget, 1);
    SetTimerPeriod(spinTimer_, spinPeriodNs_);
  }
}

void Emulator::DisarmSpinTimer() { tSpinWatched = nullptr; }

void Emulator::StopSpinTimer() {
  if (spinPeriodNs_ != 0) {
    SetTimerPeriod(spinTimer_, 0);
    spinPeriodNs_ = 0;
  }
}

// A tick that finds virtual time where it was a whole budget of ticks ago
// stops the engine; a tick while a host function runs only asks the engine to
// stop, which it does at once if the guest goes on.
void Emulator::OnSpinTick(int, siginfo_t *info, void *) {
  auto *emulator = static_cast<Emulator *>(info->si_value.sival_ptr);
  if (emulator == nullptr || emulator != tSpinWatched) {
    return;
  }
  TimeNs now = emulator->machine_->clock().Now();
  if (now != emulator->clockAtTick_) {
    emulator->clockAtTick_ = now;
    emulator->quietTicks_ = 0;
    return;
  }
  // The first tick of a call comes up to a period after it began: one more
  // than a budget's worth makes at least a whole budget.
  if (++emulator->quietTicks_ <= kTicksPerBudget) {
    return;
  }
  emulator->spinStopped_ = 1;
  uc_emu_stop(emulator->uc_);
}

// Stops the engine so that Run drops its translations and goes on where the guest was.
void Emulator::Retranslate() {
  retranslate_ = true;
  uc_emu_stop(uc_);
}

void Emulator::DropTranslations(uint64_t begin, uint64_t end) { uc_ctl_remove_cache(uc_, begin, end); }

// Only image code runs in the engine, so its ranges hold every translation.
void Emulator::DropTranslations() {
  for (const auto &[begin, end] : imageCode_) {
    DropTranslations(begin, end);
  }
}

// The machine threw (the watchdog, say): no guest instruction may act on it any more.
void Emulator::Fail(std::exception_ptr error) {
  failure_ = error;
  uc_emu_stop(uc_);
}

void Emulator::SetFault(uint64_t address, std::string text, FaultKind kind) {
  if (!fault_) {
    fault_ = PendingFault{kind, address, std::move(text)};
  }
  uc_emu_stop(uc_);
}

uint32_t Emulator::OnPortIn(uc_engine *, uint32_t port, int size, void *self) {
  auto &emulator = *static_cast<Emulator *>(self);
  if (emulator.failure_ || emulator.fault_) {
    return ~0u;
  }
  try {
    emulator.SyncInterruptFlag();
    emulator.inPortRead_ = true;
    uint32_t value = emulator.cpu_->PortRead(static_cast<uint16_t>(port), static_cast<unsigned>(size) * 8);
    emulator.inPortRead_ = false;
    return value;
  } catch (...) {
    emulator.inPortRead_ = false;
    emulator.Fail(std::current_exception());
    return ~0u;
  }
}

// The processor state is saved whole, the engine's own copy of it, and compared
// byte for byte with the state saved last: one copy and one comparison, where
// reading each register through the engine costs several times as much. Every
// register is in it (general, flags, segment bases, control, debug, vector,
// x87, model-specific), so the proof sees a change the guest could make to any.
// The word handed on names the state: it changes exactly when the state does.
bool Emulator::Registers(PollRegisters &registers) {
  uint64_t rsp = Reg(UC_X86_REG_RSP);
  MemoryRange host = ThreadStack();
  // Without both stacks known, the guest's memory is not.
  if (!inPortRead_ || rsp < stackBottom_ || rsp > stackTop_ || hostStackFloor_ < host.begin ||
      hostStackFloor_ >= host.end) {
    return false;
  }
  uc_context *fresh = pollStates_[1 - latestPollState_];
  if (uc_context_save(uc_, fresh) != UC_ERR_OK) {
    return false;
  }
  if (!havePollState_ || std::memcmp(fresh, pollStates_[latestPollState_], contextBytes_) != 0) {
    latestPollState_ = 1 - latestPollState_;
    havePollState_ = true;
    pollStateName_++;
  }
  registers.count = 1;
  registers.words[0] = pollStateName_;
  registers.pc = Reg(UC_X86_REG_RIP);
  return true;
}

// The host's frames above the outermost call only where the guest may write them.
void Emulator::Stacks(std::vector<MemoryRange> &ranges) {
  ranges.push_back({Reg(UC_X86_REG_RSP), stackTop_});
  if (HandedHostStack().end != 0) {
    ranges.push_back({hostStackFloor_, ThreadStack().end});
  }
}

// The calling thread's stack where the attached machine hands the guest its
// frames (MachineOptions::hostStackHanded); otherwise nothing: the guest then
// reads it as any host memory and never writes it.
MemoryRange Emulator::HandedHostStack() const {
  return machine_ != nullptr && machine_->options().hostStackHanded ? ThreadStack() : MemoryRange{0, 0};
}

void Emulator::OnPortOut(uc_engine *, uint32_t port, int size, uint32_t value, void *self) {
  auto &emulator = *static_cast<Emulator *>(self);
  if (emulator.failure_ || emulator.fault_) {
    return;
  }
  unsigned width = static_cast<unsigned>(size) * 8;
  uint32_t mask = width >= 32 ? ~0u : (1u << width) - 1;
  try {
    emulator.SyncInterruptFlag();
    emulator.cpu_->PortWrite(static_cast<uint16_t>(port), width, value & mask);
    if (emulator.halt_->PortWritten(static_cast<uint16_t>(port), width, value & mask, emulator.cpu_)) {
      emulator.Retranslate();
    }
  } catch (...) {
    emulator.Fail(std::current_exception());
  }
}

int Emulator::OnCpuid(uc_engine *, void *self) {
  auto &emulator = *static_cast<Emulator *>(self);
  auto leaf = static_cast<uint32_t>(emulator.Reg(UC_X86_REG_RAX));
  uint32_t regs[4] = {};
  emulator.cpu_->Cpuid(leaf, regs);
  const int targets[] = {UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX};
  for (int i = 0; i < 4; i++) {
    emulator.SetReg(targets[i], regs[i]);  // a 32-bit result clears the upper half
  }
  return 1;
}

void Emulator::OnInterrupt(uc_engine *, uint32_t number, void *self) {
  auto &emulator = *static_cast<Emulator *>(self);
  if (emulator.failure_ || emulator.fault_) {
    return;
  }
  uint64_t rip = emulator.Reg(UC_X86_REG_RIP);
  uint64_t at = rip - 1;  // int3 has run
  if (number == 3 && at == emulator.returnAddress_) {
    emulator.returned_ = true;
    uc_emu_stop(emulator.uc_);
    return;
  }
  if (number == 3 && at >= emulator.entryStubs_.first && at < emulator.entryStubs_.second) {
    emulator.SyncInterruptFlag();
    if (!emulator.IsHostFunction(at)) {
      emulator.SetFault(at, "guest fault: jump to " + Hex(at) + ", outside the image");
      return;
    }
    try {
      emulator.CallHost(at);
    } catch (...) {
      emulator.Fail(std::current_exception());
    }
    return;
  }
  if (number == 3) {  // the simulator's breakpoint, and execution goes on
    emulator.SyncInterruptFlag();
    emulator.cpu_->Breakpoint();
    return;
  }
  emulator.SetFault(rip, "guest fault: processor exception " + std::to_string(number) + " at " + Hex(rip));
}

// Before an instruction that may load RFLAGS: the next sync reads the flag.
void Emulator::OnFlagsWriter(uc_engine *, uint64_t, uint32_t, void *self) {
  static_cast<Emulator *>(self)->flagsWritten_ = true;
}

void Emulator::OnPause(uc_engine *, uint64_t, uint32_t, void *self) {
  auto &emulator = *static_cast<Emulator *>(self);
  if (emulator.failure_ || emulator.fault_) {
    return;
  }
  try {
    emulator.SyncInterruptFlag();
    emulator.cpu_->Pause();
  } catch (...) {
    emulator.Fail(std::current_exception());
  }
}

bool Emulator::OnInvalidMemory(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *self) {
  auto &emulator = *static_cast<Emulator *>(self);
  if (emulator.failure_ || emulator.fault_) {
    return false;
  }
  switch (type) {
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
      emulator.fetchedAt_ = address;  // a host function, or a jump into nothing: Run decides
      return false;
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_WRITE_UNMAPPED:
      if (emulator.BorrowedTooMuch(address)) {
        return false;
      }
      if (emulator.MapHostMemory(address, static_cast<size_t>(size)) ||
          (size == 1 && emulator.MapDevicePage(address))) {
        return true;
      }
      emulator.SetFault(address, "guest fault: " + std::string(type == UC_MEM_READ_UNMAPPED ? "read" : "write") +
                                     " of " + Count(size, "byte", "bytes") + " at unmapped address " + Hex(address));
      return false;
    default:
      emulator.SetFault(address, "guest fault: " +
                                     std::string(type == UC_MEM_WRITE_PROT ? "write to read-only" : "read of unreadable") +
                                     " memory at " + Hex(address));
      return false;
  }
}

uint64_t Emulator::OnDeviceRead(uc_engine *, uint64_t offset, unsigned size, void *page) {
  auto &device = *static_cast<DevicePage *>(page);
  Emulator &emulator = *device.emulator;
  if (emulator.failure_ || emulator.fault_) {
    return ~uint64_t{0};
  }
  uint64_t address = device.base + offset;
  if (size != 1) {
    emulator.SetFault(address, "guest fault: read of " + std::to_string(size) + " bytes at unmapped address " +
                                   Hex(address));
    return ~uint64_t{0};
  }
  try {
    return emulator.cpu_->MmioRead8(address);
  } catch (...) {
    emulator.Fail(std::current_exception());
    return ~uint64_t{0};
  }
}

void Emulator::OnDeviceWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *page) {
  auto &device = *static_cast<DevicePage *>(page);
  Emulator &emulator = *device.emulator;
  if (emulator.failure_ || emulator.fault_) {
    return;
  }
  uint64_t address = device.base + offset;
  if (size != 1) {
    emulator.SetFault(address, "guest fault: write of " + std::to_string(size) + " bytes at unmapped address " +
                                   Hex(address));
    return;
  }
  try {
    emulator.cpu_->MmioWrite8(address, static_cast<uint8_t>(value));
  } catch (...) {
    emulator.Fail(std::current_exception());
  }
}

}  // namespace sbsim
