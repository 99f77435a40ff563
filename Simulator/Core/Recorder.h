// The one record of everything observable in a run. Every output (text report,
// JSON, trace, waveform, profile) is a view of it; tests assert on it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Core/Clock.h"
#include <Uefi/UefiBaseType.h>

namespace sbsim {

enum class Direction : uint8_t { Read, Write };

// A counting device: a free-running counter, whose reads are a function of
// the time alone and change nothing (a timer). It is `bits` wide (at most 32),
// counts at `hz` (below 2^34) of virtual time from 0 at time 0, and is read
// little-endian from port `base` on.
struct FreeRunningCounter {
  uint64_t hz;
  unsigned bits;
  uint16_t base;

  // Where a read of port at width finds its bits of the count.
  struct Read {
    unsigned shift;
    uint32_t mask;
  };
  Read ReadAt(uint16_t port, unsigned width) const {
    unsigned shift = 8 * (port - base);
    if (shift >= 32) {
      return {0, 0};  // past the count's bytes
    }
    uint32_t count = static_cast<uint32_t>((uint64_t{1} << bits) - 1) >> shift;
    return {shift, width >= 32 ? count : count & ((1u << width) - 1)};
  }
  // The count at a time, before it wraps: time * hz / 1 s, split where the
  // product would overflow.
  uint64_t Ticks(TimeNs time) const {
    uint64_t product;
    if (__builtin_mul_overflow(time, hz, &product)) [[unlikely]] {
      return (time / kNsPerSecond) * hz + (time % kNsPerSecond) * hz / kNsPerSecond;
    }
    return product / kNsPerSecond;
  }
  static uint32_t ValueOf(uint64_t ticks, Read read) { return static_cast<uint32_t>(ticks >> read.shift) & read.mask; }
  uint32_t ValueAt(TimeNs time, uint16_t port, unsigned width) const {
    return ValueOf(Ticks(time), ReadAt(port, width));
  }
};

// One port access, or a run of `count` like ones (same port, width, direction
// and device), the k-th at time + k * strideNs. A plain run's accesses all
// have `value`; a run of reads of a counting device has `counting` set, and
// its k-th read gave counting->ValueAt(its time, port, width), `value` the first.
struct PortAccess {
  TimeNs time;
  uint16_t port;
  uint8_t width;  // 8, 16 or 32
  Direction direction;
  uint32_t value;
  const char *device;  // name of the device that answered; "unclaimed" when none did
  uint32_t count = 1;
  TimeNs strideNs = 0;
  const FreeRunningCounter *counting = nullptr;

  TimeNs LastTime() const { return time + (count - 1) * strideNs; }
  // The k-th access's time and value.
  TimeNs TimeOf(uint32_t k) const { return time + k * strideNs; }
  uint32_t ValueOf(uint32_t k) const {
    return counting == nullptr || k == 0 ? value : counting->ValueAt(TimeOf(k), port, width);
  }

  // Adds an access at time to this run, as its next one at the run's stride
  // (the first two set the stride); false when it does not follow so.
  [[gnu::always_inline]] bool Extend(TimeNs at) {
    if (count == 1 && at > time) {
      strideNs = at - time;
      count = 2;
      return true;
    }
    if (count > 1 && count < UINT32_MAX && at == time + count * strideNs) {
      count++;
      return true;
    }
    return false;
  }
};

// How many accesses the entries stand for.
uint64_t AccessCount(const std::vector<PortAccess> &ports);

// The entries as runs of identical accesses only: each run of a counting
// device split into its stretches of one value, joined as the record joins
// identical reads. fn gets each such run in order.
void ForEachIdenticalRun(const std::vector<PortAccess> &ports, const std::function<void(const PortAccess &)> &fn);

struct SiblingCall {
  TimeNs time;
  std::string protocol;
  std::string operation;
  std::vector<uint64_t> args;
  std::string text;  // a text argument (an attribute name), when the operation has one
};

struct ProtocolChange {
  TimeNs time;
  bool installed;  // false: uninstalled
  EFI_GUID guid;
  uint64_t handle;  // the handle's number, in creation order from 1
};

// What kind of thing went wrong. Tests and --strict match kinds; the text is for people.
enum class FaultKind : uint8_t {
  Watchdog,            // a call outlived its budget of virtual time
  SpinLoop,            // a call ran its host budget without touching a port or pausing
  GuestFault,          // the image's code faulted: bad memory access, bad instruction, wild jump
  GuestError,          // the image broke a caller's duty of the UEFI specification
  UnsupportedService,  // the image called a service or member the machine does not provide
  BadFree,             // FreePool of memory that is not a live pool allocation
  PoolCorruption,      // bytes just outside a pool block were overwritten
  UseAfterFree,        // a freed pool block was written to
  UnloadedImageCall,   // a call into the code of an image that was unloaded
  UnmappedMemory,      // a memory-mapped access where nothing is mapped
  ResourceLimit,       // a limit of the run (accesses, steps, time) was reached
  BadRecord,           // a record the image handed out cannot be read where it points
};

// The name the report and the JSON use for a kind.
const char *FaultKindName(FaultKind kind);

struct Fault {
  TimeNs time;
  FaultKind kind;
  std::string text;
  uint64_t address = 0;  // the faulting address, where the kind has one
  bool hasAddress = false;  // address is meaningful (0 is an address: a null dereference)
  std::optional<uint64_t> pc = std::nullopt;  // the image's instruction it happened at, where known
};

// The processor's interrupt-enable flag changed (CLI/STI, or TPL_HIGH_LEVEL
// entered or left).
struct InterruptFlagChange {
  TimeNs time;
  bool enabled;
};

// A boot-service argument: its value, and a text where the UEFI specification
// gives the value a meaning (a memory type, a TPL, a protocol GUID, a handle).
struct CallArgument {
  std::string name;
  uint64_t value = 0;
  std::string text;  // empty: the number says it all
  bool pointer = false;  // value is an address of this process: views show where it points, not the number
};

// A call the image made through the boot-services table.
struct BootServiceCall {
  TimeNs time;
  TimeNs endTime = 0;  // when it returned; equal to time until then
  std::string service;
  std::vector<CallArgument> args;  // inputs, then what the service handed back
  std::optional<EFI_STATUS> status;  // nothing: the service returns no status, or never returned
  EFI_TPL tpl;  // the task priority level it was called at
  uint64_t caller = 0;  // the return address in the image
};

// A board's fault-injection rule that made a boot service or a sibling member fail.
struct InjectedFault {
  TimeNs time;
  std::string rule;     // the board-file rule, e.g. "failAllocatePool: 2"
  size_t call;          // index into Recorder::bootServiceCalls of the failed call; SIZE_MAX: none
  EFI_STATUS status;    // what the call returned instead
  size_t siblingCall = SIZE_MAX;  // index into Recorder::siblingCalls, for a sibling member
};

// A pool allocation or free the image asked for through the table.
struct PoolChange {
  TimeNs time;
  bool allocated;  // false: freed
  uint64_t sequence;  // the allocation's number, from 1 (of the block freed, for a free)
  uint64_t address;
  uint64_t size;
  uint64_t caller;  // the return address in the image
  std::vector<uint64_t> frames;  // of an allocation: the image's return addresses, innermost first
};

enum class EventAction : uint8_t { Created, Signalled, Notified, Closed };

// Something that happened to an event. A notification spans from time to
// endTime (0 while it has not returned).
struct EventChange {
  TimeNs time;
  EventAction action;
  uint64_t event;  // the event's number, in creation order from 1
  EFI_TPL tpl;     // its notification TPL
  uint64_t function;  // its notification function
  TimeNs endTime = 0;
};

// A breakpoint instruction the image executed.
struct BreakpointHit {
  TimeNs time;
};

// A write of a board register through its data port, with the register it went to.
struct BoardRegisterWrite {
  TimeNs time;
  uint8_t index;
  uint8_t value;
};

// A byte a UART put on its transmit line; time is when its start bit began.
struct WireByte {
  TimeNs time;
  uint8_t value;
  TimeNs frameNs;  // how long its frame (start, data, parity, stop bits) held the line
};

// What one UART sent, and the bytes written into its full transmit FIFO (lost).
struct UartLine {
  std::vector<WireByte> wire;
  uint64_t lostBytes = 0;
};

// A 32-bit write to the diagnostic port 0xE8 (the halt markers).
struct PostCode {
  TimeNs time;
  uint32_t value;
};

enum class PinSignal : uint8_t { Input, Output };

// A change of an FCH GPIO pin's level: its output value (control bit 22,
// written by the guest) or its input level (driven by the host).
struct PinEdge {
  TimeNs time;
  uint8_t socket;
  uint8_t die;
  uint8_t pin;
  PinSignal signal;
  bool level;
};

struct Recorder {
  // How many UART lines' stores a thread keeps for the next recorders.
  static constexpr size_t kSpareWires = 4;

  // The records reuse the storage of the last recorder this thread destroyed
  // (the port accesses, calls, changes and the UARTs' wire bytes), so that
  // boot after boot no record grows page by page again.
  Recorder();
  ~Recorder();
  Recorder(const Recorder &) = default;
  Recorder &operator=(const Recorder &) = default;

  std::vector<PortAccess> ports;
  std::vector<SiblingCall> siblingCalls;
  std::vector<ProtocolChange> protocolChanges;
  std::vector<Fault> faults;
  std::vector<BoardRegisterWrite> boardRegisterWrites;
  uint64_t breakpoints = 0;
  std::map<uint16_t, UartLine> uarts;  // by the UART's base at reset: 0x3F8, 0x2F8
  std::vector<PostCode> postCodes;
  std::vector<PinEdge> pins;
  std::vector<InterruptFlagChange> interruptFlag;
  std::vector<BootServiceCall> bootServiceCalls;
  std::vector<InjectedFault> injectedFaults;
  std::vector<PoolChange> poolChanges;
  std::vector<EventChange> events;
  std::vector<BreakpointHit> breakpointHits;

  // The line of the UART whose base at reset is base, made empty when it is new.
  UartLine &Uart(uint16_t base);

  void AddFault(TimeNs time, FaultKind kind, std::string text, std::optional<uint64_t> address = std::nullopt) {
    faults.push_back({time, kind, std::move(text), address.value_or(0), address.has_value()});
  }
  // How many faults of this kind were recorded.
  size_t FaultCount(FaultKind kind) const;
};

}  // namespace sbsim
