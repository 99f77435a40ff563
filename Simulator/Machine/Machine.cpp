// The simulated machine: its construction, calls into the image under the watchdog, and the CPU primitives it answers.
#include "Machine/Machine.h"
#include "HostImage/GuestEntry.h"

#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <string>
#include <limits>
#include <memory>

#include <Protocol/LoadedImage.h>

namespace sbsim {
namespace {

thread_local Machine *gCurrentMachine = nullptr;

const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

// How many bytes a record's entries take: their count, as cheap as a subtraction.
template <typename Entry>
size_t ByteSize(const std::vector<Entry> &entries) {
  return reinterpret_cast<const char *>(std::to_address(entries.end())) -
         reinterpret_cast<const char *>(entries.data());
}

// count records of size bytes each, or the most a size can say where that does not fit.
size_t RecordBytes(uint64_t count, size_t size) {
  return count > std::numeric_limits<size_t>::max() / size ? std::numeric_limits<size_t>::max() : count * size;
}

// Runtime services are not modelled: every member answers EFI_UNSUPPORTED.
SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI RuntimeServiceUnsupported() { return EFI_UNSUPPORTED; }

void FillRuntimeServices(EFI_RUNTIME_SERVICES &table) {
  table.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  table.Hdr.Revision = (2u << 16) | 70u;
  table.Hdr.HeaderSize = sizeof table;
  void *entry = reinterpret_cast<void *>(&RuntimeServiceUnsupported);
  auto *members = reinterpret_cast<uint8_t *>(&table) + sizeof table.Hdr;
  for (size_t offset = 0; offset + sizeof entry <= sizeof table - sizeof table.Hdr; offset += sizeof entry) {
    std::memcpy(members + offset, &entry, sizeof entry);
  }
}

}  // namespace

Machine::Machine(MachineOptions options)
    : options_(options),
      bus_(recorder_, clock_),
      pool_(recorder_, clock_, options.memoryBytes),
      guard_(options.spinBudgetHostNs),
      boot_(recorder_, clock_, pool_, cpu_, guestMemory_) {
  // A stall is time passing inside the call: progress, and the watchdog's to judge.
  boot_.OnStall([this](TimeNs ns) { AdvanceTime(ns, "it was in Stall"); });
  boot_.OnCall([this] { AtServiceCall(); });
  boot_.OnRunaway([this] {
    if (InCall()) {
      throw CallStopped{};
    }
  });
  cpu_.AttachRecorder(&recorder_, &clock_);
  clock_.DeferTo(&servingReads_, &TakeServedReadsOf, this);
  recordLimits_ = {RecordBytes(options_.maxFaults, sizeof(Fault)),
                   RecordBytes(options_.maxServiceCalls / 2, sizeof(BootServiceCall)),
                   RecordBytes(options_.maxServiceCalls - options_.maxServiceCalls / 2, sizeof(SiblingCall))};
  FillSystemTable();
  AttachToThread();
  boot_.SetUnloadedCodeCheck([this](const void *address) { return InUnloadedImage(address); });
}

void Machine::FillSystemTable() {
  FillRuntimeServices(runtime_);
  systemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  systemTable_.Hdr.Revision = (2u << 16) | 70u;
  systemTable_.Hdr.HeaderSize = sizeof systemTable_;
  systemTable_.FirmwareVendor = const_cast<CHAR16 *>(u"sbsim");
  systemTable_.RuntimeServices = &runtime_;
  systemTable_.BootServices = boot_.Table();
}

// The CPU primitives, the boot services' entries and Machine::Current of this
// thread answer to this machine until it goes.
void Machine::AttachToThread() {
  previousCpu_ = hostcpu::Attached();
  hostcpu::Attach(this);
  previousBoot_ = BootServices::CurrentOrNull();
  BootServices::MakeCurrent(&boot_);
  previousMachine_ = gCurrentMachine;
  gCurrentMachine = this;
}

Machine &Machine::Current() { return *gCurrentMachine; }

Machine::~Machine() {
  SettleServedReads();
  guestMemory_.SetImage(nullptr);
  image_.reset();
  hostcpu::Attach(previousCpu_);
  BootServices::MakeCurrent(previousBoot_);
  gCurrentMachine = previousMachine_;
}

std::optional<EFI_STATUS> Machine::Boot(const std::string &imagePath) {
  if (!LoadImage(imagePath)) {
    return std::nullopt;
  }
  InstallLoadedImage();
  EFI_IMAGE_ENTRY_POINT entry = image_->Entry();
  std::optional<EFI_STATUS> status = Call([&] { return entry(imageHandle_, &systemTable_); });
  if (status && EFI_ERROR(*status)) {
    UnloadImage();
  }
  return status;
}

bool Machine::LoadImage(const std::string &imagePath) {
  imageUnloaded_ = false;
  guard_.SetCode(0, 0);
  guestMemory_.SetImage(nullptr);
  if (!pool_.Reserve()) {
    loadError_ = "cannot reserve " + std::to_string(pool_.MemoryBytes() >> 20) +
                 " MiB of address space for the machine's pool memory";
    return false;
  }
  image_ = LoadImageFile(imagePath, *this);
  if (image_->Entry() == nullptr) {
    loadError_ = image_->Error();
    image_.reset();
    return false;
  }
  loadError_.clear();
  guestMemory_.SetImage(image_.get());
  primitiveReads_ = image_->Kind() == ImageKind::Host;
  if (image_->Kind() == ImageKind::Host) {
    guard_.SetCode(image_->Code().first, image_->Code().second);
  }
  return true;
}

// The image handle with its loaded-image protocol, as the firmware installs it
// before it calls the entry.
void Machine::InstallLoadedImage() {
  loadedImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loadedImage_.SystemTable = &systemTable_;
  loadedImage_.ImageBase = image_->Base();
  loadedImage_.ImageSize = image_->Size();
  loadedImage_.ImageCodeType = EfiBootServicesCode;
  loadedImage_.ImageDataType = EfiBootServicesData;
  boot_.InstallProtocolInterface(&imageHandle_, &kLoadedImageGuid, &loadedImage_);
}

// What the firmware does with a driver whose entry failed: the image handle and
// its loaded-image protocol go, and the image's code may no longer run.
void Machine::UnloadImage() {
  boot_.UninstallProtocolInterface(imageHandle_, &kLoadedImageGuid, &loadedImage_);
  if (!boot_.HandleNumber(imageHandle_)) {
    imageHandle_ = nullptr;  // the handle went with its last protocol
  }
  imageUnloaded_ = true;
}

bool Machine::InUnloadedImage(const void *address) const {
  return imageUnloaded_ && image_ && image_->ReadableBytesAt(reinterpret_cast<uintptr_t>(address)).has_value();
}

std::optional<ImageKind> Machine::LoadedImageKind() const {
  if (!image_) {
    return std::nullopt;
  }
  return image_->Kind();
}

bool Machine::RunAtBoundary(void (*body)(void *), void *context) {
  sigjmp_buf jump;
  int depth = callDepth_;
  if (int stop = sigsetjmp(jump, 0); stop != 0) {
    SettleServedReads();
    GuestFaultGuard::AfterStop();
    hostcpu::EndPortRead();  // a stop inside a port read's entry skipped its end
    callDepth_ = depth;  // the scopes of skipped calls did not close
    hostPollState_.SetStackTop(0);
    RecordGuestStop(static_cast<GuestStop>(stop));
    return false;
  }
  // The frames above this one are the host's callers'; with none of them handed
  // to the image, its stack ends here.
  hostPollState_.SetStackTop(options_.hostStackHanded ? 0 : reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  guard_.Arm(&jump);
  try {
    body(context);
  } catch (...) {
    guard_.Disarm();
    hostPollState_.SetStackTop(0);
    throw;
  }
  guard_.Disarm();
  hostPollState_.SetStackTop(0);
  return true;
}

namespace {

const char *SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
  }
  return "signal";
}

// What the faulting instruction did, in a few words.
std::string FaultAction(const CaughtSignal &caught) {
  char text[96];
  auto address = static_cast<unsigned long long>(caught.address);
  if (caught.signal == SIGSEGV && caught.fetch) {
    std::snprintf(text, sizeof text, "a call or jump to address 0x%llX", address);
  } else if (caught.signal == SIGSEGV) {
    std::snprintf(text, sizeof text, "a %s of address 0x%llX", caught.write ? "write" : "read", address);
  } else if (caught.signal == SIGBUS) {
    std::snprintf(text, sizeof text, "an access to address 0x%llX that no memory backs", address);
  } else if (caught.signal == SIGFPE) {
    return caught.code == FPE_INTDIV ? "an integer division by zero" : "an arithmetic exception";
  } else {
    return "an illegal instruction";
  }
  return text;
}

}  // namespace

void Machine::RecordGuestStop(GuestStop stop) {
  const CaughtSignal &caught = guard_.Caught();
  std::string where = caught.inMemoryRoutine ? "the boot service CopyMem or SetMem, called by the image"
                                             : image_->Describe(caught.pc) + " of the image";
  if (stop == GuestStop::SpinLoop) {
    recorder_.AddFault(clock_.Now(), FaultKind::SpinLoop,
                       "spin loop: a call into the image ran " +
                           std::to_string(options_.spinBudgetHostNs / kNsPerMs) +
                           " ms of host processor time without a port access, a pause or a stall; it was in " + where,
                       caught.pc);
    if (!caught.inMemoryRoutine) {
      recorder_.faults.back().pc = caught.pc;
    }
    return;
  }
  recorder_.AddFault(clock_.Now(), FaultKind::GuestFault,
                     std::string("guest fault: ") + SignalName(caught.signal) + ", " + FaultAction(caught) + ", in " +
                         where,
                     caught.address);
  if (!caught.inMemoryRoutine) {
    recorder_.faults.back().pc = caught.pc;
  }
}

Machine::CallScope::CallScope(Machine &machine) : machine_(machine), outermost_(machine.callDepth_ == 0) {
  if (outermost_) {
    machine_.callStart_ = machine_.clock_.Now();
    machine_.pool_.SetCall(++machine_.callsMade_);
  }
  machine_.callDepth_++;
}

// A halt abandoned by the watchdog leaves no pointer into the stopped frame.
Machine::CallScope::~CallScope() {
  if (--machine_.callDepth_ == 0) {
    machine_.haltVariable_ = nullptr;
    machine_.pool_.SetCall(0);
  }
}

// Within both halves the sum is within the limit; past either, it is counted.
[[gnu::always_inline]] inline bool Machine::ServiceCallsPastLimit() const {
  if (ByteSize(recorder_.bootServiceCalls) <= recordLimits_.bootServiceCallBytes &&
      ByteSize(recorder_.siblingCalls) <= recordLimits_.siblingCallBytes) [[likely]] {
    return false;
  }
  return ServiceCalls() > options_.maxServiceCalls;
}

[[gnu::always_inline]] inline bool Machine::PastLimit() const {
  return portAccesses_ > options_.maxPortAccesses || clock_.NowSettled() > options_.maxRunNs ||
         ByteSize(recorder_.faults) > recordLimits_.faultBytes || ServiceCallsPastLimit();
}

uint64_t Machine::ServiceCalls() const {
  return recorder_.bootServiceCalls.size() + recorder_.siblingCalls.size();
}

bool Machine::LimitExpires() {
  if (limitReached_) {
    return callDepth_ > 0;
  }
  if (!PastLimit()) {
    return false;
  }
  char limit[64];
  if (portAccesses_ > options_.maxPortAccesses) {
    std::snprintf(limit, sizeof limit, "%llu port accesses", static_cast<unsigned long long>(options_.maxPortAccesses));
  } else if (clock_.Now() > options_.maxRunNs) {
    std::snprintf(limit, sizeof limit, "%llu s of virtual time",
                  static_cast<unsigned long long>(options_.maxRunNs / kNsPerSecond));
  } else if (recorder_.faults.size() > options_.maxFaults) {
    std::snprintf(limit, sizeof limit, "%llu recorded faults", static_cast<unsigned long long>(options_.maxFaults));
  } else {
    std::snprintf(limit, sizeof limit, "%llu calls of services",
                  static_cast<unsigned long long>(options_.maxServiceCalls));
  }
  limitReached_ = true;
  char text[192];
  std::snprintf(text, sizeof text,
                "resource limit: the run reached its limit of %s; the call was stopped and no further call is made",
                limit);
  recorder_.AddFault(clock_.Now(), FaultKind::ResourceLimit, text);
  return callDepth_ > 0;
}

void Machine::AtServiceCall() {
  SettleServedReads();
  if (callDepth_ == 0) {
    return;
  }
  if (LimitExpires()) {
    throw CallStopped{};
  }
  if (guard_.SpentInHost()) {
    recorder_.AddFault(clock_.Now(), FaultKind::SpinLoop,
                       "spin loop: a call into the image ran " + std::to_string(options_.spinBudgetHostNs / kNsPerMs) +
                           " ms of host processor time without a port access, a pause or a stall; it was calling "
                           "boot services or sibling protocols");
    throw CallStopped{};
  }
}

bool Machine::WatchdogExpires(const char *doing) {
  if (LimitExpires()) {
    return true;
  }
  if (callDepth_ == 0 || clock_.Now() - callStart_ <= options_.watchdogNs) {
    return false;
  }
  char polling[40];
  std::snprintf(polling, sizeof polling, "it was polling port 0x%X", lastPort_);
  char text[192];
  std::snprintf(text, sizeof text, "watchdog: a call into the image did not return within %llu ms of virtual time; %s",
                static_cast<unsigned long long>(options_.watchdogNs / kNsPerMs), doing != nullptr ? doing : polling);
  recorder_.AddFault(clock_.Now(), FaultKind::Watchdog, text,
                     doing == nullptr ? std::optional<uint64_t>(lastPort_) : std::nullopt);
  return true;
}


// Inside a call, time passes no further than just past the watchdog's
// deadline: the watchdog stops the call then.
void Machine::AdvanceTime(TimeNs ns, const char *doing) {
  SettleServedReads();
  observed_++;
  if (callDepth_ > 0) {
    TimeNs deadline = SaturatingAdd(callStart_, options_.watchdogNs);
    if (SaturatingAdd(clock_.Now(), ns) > deadline && deadline >= clock_.Now()) {
      ns = deadline - clock_.Now() + 1;
    }
  }
  clock_.Advance(ns);
  if (ns > 0) {
    guard_.Progress();  // no time passing is no progress: a loop of Stall(0) spins
  }
  if (WatchdogExpires(doing)) {
    throw CallStopped{};
  }
}

// Every access costs virtual time; a call that outlives its budget is stopped.
[[gnu::always_inline]] inline void Machine::Tick(uint16_t port) {
  if (TickPastLimit(port) && WatchdogExpires(nullptr)) {
    throw CallStopped{};
  }
}

// An access's time and count; true when the run is past a limit or the call past its deadline.
[[gnu::always_inline]] inline bool Machine::TickPastLimit(uint16_t port) {
  clock_.AdvanceSettled(options_.portAccessNs);
  lastPort_ = port;
  portAccesses_++;
  guard_.Progress();
  return PastLimit() || (callDepth_ > 0 && clock_.NowSettled() - callStart_ > options_.watchdogNs);
}

// A busy wait's read that continues the armed counting run takes the
// access's time and counts with a few adds. The run was armed for no more
// reads than keep clear of the access and time limits and of the watchdog,
// and while the record's faults and service calls, which count against
// limits too, stay as they were.
[[gnu::always_inline]] inline std::optional<uint32_t> Machine::ContinueArmedRun() {
  if (!bus_.ArmedRunContinues() || ByteSize(recorder_.faults) != armedRecord_.faultBytes ||
      ByteSize(recorder_.bootServiceCalls) != armedRecord_.bootServiceCallBytes ||
      ByteSize(recorder_.siblingCalls) != armedRecord_.siblingCallBytes) [[unlikely]] {
    return std::nullopt;
  }
  clock_.AdvanceBelowEnd(options_.portAccessNs);
  portAccesses_++;
  observed_++;
  guard_.Progress();
  return bus_.JoinArmedRun();
}

// Leaves settling, the stop's handling and the decoding out of line, so that
// the busy waits' path saves no registers.
uint32_t Machine::PortRead(uint16_t port, unsigned width) {
  if (servingReads_) [[unlikely]] {
    return PortReadAfterServed(port, width);
  }
  if (bus_.ArmedRunIs(port, width)) {
    if (std::optional<uint32_t> counted = ContinueArmedRun()) [[likely]] {
      if (primitiveReads_) {
        return ServedAgain(port, width, *counted);
      }
      return *counted;
    }
  }
  if (TickPastLimit(port)) [[unlikely]] {
    return PortReadPastLimit(port, width);
  }
  observed_++;
  // A busy wait's next read of a counting device (the PM timer) joins the
  // record's run; such reads are no idle poll, so that is all.
  if (std::optional<uint32_t> counted = bus_.ContinueCountingRun(port, width)) {
    ArmCountingRun(port, width);
    return *counted;
  }
  return DecodedPortRead(port, width);
}

// A read while the primitive was answering reads: those are taken in first.
[[gnu::noinline]] uint32_t Machine::PortReadAfterServed(uint16_t port, unsigned width) {
  TakeServedReads();
  return PortRead(port, width);
}

// A read the short path took after a settling that changed nothing: the
// primitive answers the next ones again.
[[gnu::noinline]] uint32_t Machine::ServedAgain(uint16_t port, unsigned width, uint32_t value) {
  ServeArmedRunInPrimitive(port, width);
  return value;
}

// After a read that joined a counting run: the reads after it that the same
// path would take, up to the first that meets a limit of the run or the call.
[[gnu::noinline]] void Machine::ArmCountingRun(uint16_t port, unsigned width) {
  const TimeNs step = options_.portAccessNs;
  const TimeNs now = clock_.Now();
  uint64_t reads = 0;
  if (step > 0) {
    reads = options_.maxPortAccesses > portAccesses_ ? options_.maxPortAccesses - portAccesses_ : 0;
    reads = std::min<uint64_t>(reads, options_.maxRunNs > now ? (options_.maxRunNs - now) / step : 0);
    // Clear of this call's watchdog, and so of any later call's, which starts
    // later; outside a call, clear of a watchdog that starts now.
    TimeNs spent = callDepth_ > 0 ? now - callStart_ : 0;
    reads = std::min<uint64_t>(reads, options_.watchdogNs > spent ? (options_.watchdogNs - spent) / step : 0);
  }
  armedRecord_ = {ByteSize(recorder_.faults), ByteSize(recorder_.bootServiceCalls), ByteSize(recorder_.siblingCalls)};
  bus_.ArmCountingRun(reads, step);
  if (primitiveReads_) {
    ServeArmedRunInPrimitive(port, width);
  }
}

// The primitive answers the reads the armed run may take, inside a call:
// there nothing of the machine is read or done but through the primitives,
// the services and the clock, which all settle them first, until the call
// ends and settles them. The count at the last read is split so that each
// read adds its step exactly.
[[gnu::noinline]] void Machine::ServeArmedRunInPrimitive(uint16_t port, unsigned width) {
  static_assert(kNsPerSecond == hostcpu::kTickFractions);
  if (!options_.primitiveServesCounterReads || callDepth_ == 0 || hostcpu::Attached() != this) {
    return;
  }
  PortBus::ArmedReads armed = bus_.Armed();
  if (armed.reads == 0) {
    return;
  }
  using Wide = unsigned __int128;
  Wide at = Wide{armed.lastTime} * armed.counter.hz;
  Wide step = Wide{armed.stride} * armed.counter.hz;
  hostcpu::CounterReads reads{port,
                              width,
                              armed.reads,
                              static_cast<uint64_t>(at / kNsPerSecond),
                              static_cast<uint64_t>(at % kNsPerSecond),
                              static_cast<uint64_t>(step / kNsPerSecond),
                              static_cast<uint64_t>(step % kNsPerSecond),
                              armed.read.shift,
                              armed.read.mask};
  hostcpu::ServeCounterReads(reads, &TakeServedReadsOf, this);
  servingReads_ = true;
}

// Each read served stands for one through the armed run's short path: the
// clock and the counts as ContinueArmedRun moves them, the run's count and
// last time as JoinArmedRun does.
void Machine::TakeServedReads() {
  servingReads_ = false;
  uint64_t reads = hostcpu::StopServingReads();
  if (reads == 0) {
    return;
  }
  clock_.AdvanceBelowEnd(reads * options_.portAccessNs);
  portAccesses_ += reads;
  observed_ += reads;
  guard_.Progress(reads);
  bus_.JoinArmedRun(reads);
}

[[gnu::noinline]] uint32_t Machine::PortReadPastLimit(uint16_t port, unsigned width) {
  if (WatchdogExpires(nullptr)) {
    throw CallStopped{};
  }
  observed_++;
  return DecodedPortRead(port, width);
}

// The proof is asked only where a skip could follow it: a port whose device
// speaks for its value, with turns left before its change and the run's
// bounds. A poll of a port nothing answers is then simulated at the cost of
// any read, not of a proof at each turn. Skipping less is always exact.
[[gnu::noinline]] uint32_t Machine::DecodedPortRead(uint16_t port, unsigned width) {
  uint32_t value = bus_.Read(port, width);
  if (!options_.skipIdlePolls || !image_) {
    return value;
  }
  uint64_t turns = SkippableTurns(port, width);
  if (turns > 0 && proof_.Proven(
                       port, width, value, Events(), *pollSource_,
                       [this](uint64_t pc) { return image_->ReadableBytesAt(pc).has_value(); },
                       [this](std::vector<MemoryRange> &ranges) { WritableMemory(ranges); })) {
    SkipIdlePolls(turns);
  }
  return value;
}

uint64_t Machine::Events() const {
  return observed_ + recorder_.bootServiceCalls.size() + recorder_.siblingCalls.size() + recorder_.faults.size() +
         recorder_.protocolChanges.size() + recorder_.poolChanges.size() + recorder_.events.size();
}

void Machine::WritableMemory(std::vector<MemoryRange> &ranges) const {
  const std::vector<MemoryRange> &image = image_->WritableRanges();
  ranges.insert(ranges.end(), image.begin(), image.end());
  if (auto [begin, end] = pool_.Used(); end > begin) {
    ranges.push_back({begin, end});
  }
}

// How many turns after the read just made may be skipped once it is proven to
// start a fixed point (IdlePollProof): up to the last one before the device's
// next change, before the run's limits and, inside a call, before the
// watchdog; the next turn then meets the change or the stop at the same time
// as when every turn is simulated. None for a read of a counting device (its
// value moves) or one that is not the repeat of a run of reads at the access
// stride.
uint64_t Machine::SkippableTurns(uint16_t port, unsigned width) const {
  const PortAccess &run = recorder_.ports.back();
  if (run.count < 2 || run.counting != nullptr || run.strideNs != options_.portAccessNs || run.port != port ||
      run.width != width || options_.portAccessNs == 0) {
    return 0;
  }
  std::optional<TimeNs> until = bus_.ReadStableUntil(port, width);
  if (!until) {
    return 0;
  }
  // The time the turns may take, the least of the bounds, divided once: the
  // turns that fit each bound are their least.
  TimeNs now = clock_.Now();
  TimeNs room = options_.maxRunNs > now ? options_.maxRunNs - now : 0;
  if (*until != kNever) {
    room = std::min<TimeNs>(room, *until > now ? *until - now - 1 : 0);
  }
  if (callDepth_ > 0) {
    TimeNs deadline = SaturatingAdd(callStart_, options_.watchdogNs);
    room = std::min<TimeNs>(room, deadline > now ? deadline - now : 0);
  }
  uint64_t turns = std::numeric_limits<uint32_t>::max() - run.count;
  uint64_t accessesLeft = options_.maxPortAccesses > portAccesses_ ? options_.maxPortAccesses - portAccesses_ : 0;
  turns = std::min<uint64_t>(turns, accessesLeft);
  return std::min<uint64_t>(turns, room / options_.portAccessNs);
}

void Machine::SkipIdlePolls(uint64_t turns) {
  const TimeNs step = options_.portAccessNs;
  clock_.Advance(turns * step);
  portAccesses_ += turns;
  recorder_.ports.back().count += static_cast<uint32_t>(turns);
  skippedLoops_++;
  skippedPolls_ += turns;
}

void Machine::PortWrite(uint16_t port, unsigned width, uint32_t value) {
  SettleServedReads();
  Tick(port);
  observed_++;
  bus_.Write(port, width, value);
}

// Nothing is mapped in memory space: reads float high, writes go nowhere. An
// access takes a port access's time, so that a loop of them meets the watchdog.
uint8_t Machine::MmioRead8(uint64_t address) {
  SettleServedReads();
  observed_++;
  char text[96];
  std::snprintf(text, sizeof text, "memory-mapped read of unmapped address 0x%llX",
                static_cast<unsigned long long>(address));
  recorder_.AddFault(clock_.Now(), FaultKind::UnmappedMemory, text, address);
  AdvanceTime(options_.portAccessNs, "it was accessing unmapped memory");
  return 0xFF;
}

void Machine::MmioWrite8(uint64_t address, uint8_t value) {
  SettleServedReads();
  observed_++;
  char text[96];
  std::snprintf(text, sizeof text, "memory-mapped write of 0x%02X to unmapped address 0x%llX", value,
                static_cast<unsigned long long>(address));
  recorder_.AddFault(clock_.Now(), FaultKind::UnmappedMemory, text, address);
  AdvanceTime(options_.portAccessNs, "it was accessing unmapped memory");
}

void Machine::Cpuid(uint32_t leaf, uint32_t regs[4]) {
  SettleServedReads();
  observed_++;
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  if (leaf == 0) {
    regs[0] = 1;  // highest standard leaf
  } else if (leaf == 1) {
    regs[0] = 0x00800F12;  // family 17h
    regs[1] = cpu_.Leaf1Ebx();
  }
}

// As under a debugger: the breakpoint is counted and execution goes on.
void Machine::Breakpoint() {
  SettleServedReads();
  observed_++;
  recorder_.breakpoints++;
  recorder_.breakpointHits.push_back({clock_.Now()});
}

void Machine::Pause() {
  SettleServedReads();
  observed_++;
  Tick(lastPort_);
  if (haltVariable_ != nullptr && haltRelease_ && clock_.Now() - haltStart_ >= *haltRelease_) {
    // The debugger's write: only where the image could write itself.
    guestMemory_.Put("CpuSpinWhileZero", "Variable", const_cast<uint64_t *>(haltVariable_), uint64_t{1});
    haltVariable_ = nullptr;
  }
}

void Machine::DeadLoopVariable(volatile uint64_t *variable) {
  SettleServedReads();
  observed_++;
  haltVariable_ = variable;
  haltStart_ = clock_.Now();
}

}  // namespace sbsim
