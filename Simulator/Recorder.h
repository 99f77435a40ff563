// The one record of everything observable in a run. Every output (text report,
// JSON, trace, waveform, profile) is a view of it; tests assert on it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Clock.h"
#include <Uefi/UefiBaseType.h>

namespace sbsim {

enum class Direction : uint8_t { Read, Write };

struct PortAccess {
  TimeNs time;
  uint16_t port;
  uint8_t width;  // 8, 16 or 32
  Direction direction;
  uint32_t value;
  const char *device;  // name of the device that answered; "unclaimed" when none did
};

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
};

// The processor's interrupt-enable flag changed (CLI/STI, or TPL_HIGH_LEVEL
// entered or left).
struct InterruptFlagChange {
  TimeNs time;
  bool enabled;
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

  void AddFault(TimeNs time, FaultKind kind, std::string text, uint64_t address = 0) {
    faults.push_back({time, kind, std::move(text), address});
  }
  // How many faults of this kind were recorded.
  size_t FaultCount(FaultKind kind) const;
};

}  // namespace sbsim
