// The PCI host bridge: configuration mechanism #1 at ports 0xCF8 (address) and
// 0xCFC-0xCFF (data), with the processor's extended form of the address.
//
// Address port 0xCF8: only 32-bit accesses reach the latch. A 32-bit write
// latches the value (bits 1:0 read back as 0); a 32-bit read returns the latch.
// Narrower accesses to 0xCF8-0xCFB are not decoded by the bridge and go to
// nothing, as ordinary I/O nobody answers: reads return all-ones, writes are
// dropped, and the latch is untouched.
//
// Data ports 0xCFC-0xCFF: while latch bit 31 is set, an 8-, 16- or 32-bit
// access reaches register (latch bits 7:2) + port offset of the function at
// latch bits 23:16 (bus), 15:11 (device), 10:8 (function). With bit 31 clear
// the data ports go to nothing as well. An absent function reads all-ones and
// ignores writes. An access that is not aligned to its width is split into
// byte accesses.
//
// Extended form: latch bits 27:24 carry register bits 11:8, but only while the
// executing die has enabled it: bit 0 of register 0x44 of function 4 of that
// die's data-fabric device (bus 0, device 0x18 + socket * 4 + die), where the
// die comes from the machine's CPUID leaf 1 EBX (socket bit 30, die bits
// 29:28). Otherwise bits 27:24 are ignored and the access reaches register
// 0x00-0xFF. Latch bits 30:28 are reserved and read back as 0.
//
// Not modelled: type 1 cycles forwarded through bridges (every function is
// reachable by its bus number alone), the reset control register at 0xCF9,
// memory-mapped configuration space.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Core/Cpu.h"
#include "Core/PortBus.h"
#include "Devices/Register.h"

namespace sbsim {

// The command register: the bits the models let a guest write.
struct PciCommand {
  uint16_t ioSpace : 1 = 0;
  uint16_t memorySpace : 1 = 0;
  uint16_t busMaster : 1 = 0;
  uint16_t other : 13 = 0;
};

struct PciStatus {
  uint16_t reserved : 4 = 0;
  uint16_t capabilityList : 1 = 0;
  uint16_t other : 11 = 0;
};

// The power-management capability's control/status register.
struct PciPowerControl {
  uint16_t powerState : 2 = 0;  // D0 to D3hot
  uint16_t other : 14 = 0;
};

// A PCI function's 4 KB configuration space as the host bridge sees it.
//
// The plain implementation keeps the 4096 bytes and, for each bit, whether the
// guest may write it: every bit is read-only until SetWritable says otherwise.
// It holds them in 256-byte blocks made when something non-zero is first set in
// one: most functions hold little beyond their header, and a board has many.
// The host (a board, a test) sets content with Set, whatever the masks say.
// Models of bridges and endpoints either just fill the space, or derive and
// override Read/Write for registers with behaviour (calling the base for the
// rest) or Written to react to a guest write after it landed.
class PciFunction {
 public:
  static constexpr uint16_t kSpaceSize = 0x1000;

  // Standard header offsets.
  static constexpr uint16_t kVendorId = 0x00;
  static constexpr uint16_t kDeviceId = 0x02;
  static constexpr uint16_t kCommand = 0x04;
  static constexpr uint16_t kStatus = 0x06;
  static constexpr uint16_t kClassCode = 0x08;  // 32 bits: class << 8 | revision
  static constexpr uint16_t kHeaderType = 0x0E;
  static constexpr uint16_t kBar0 = 0x10;
  static constexpr uint16_t kCapabilityPointer = 0x34;
  static constexpr uint8_t kMultiFunction = 0x80;  // header type bit 7
  static constexpr uint8_t kPowerManagementId = 0x01;
  static constexpr uint16_t kPowerManagementVersion = 0x0003;  // the capabilities word: version 1.2

  virtual ~PciFunction() = default;
  virtual const char *Name() const { return "PCI function"; }

  // Guest accesses through the host bridge: register < kSpaceSize, aligned to
  // width (8, 16 or 32 bits). A write changes only the writable bits.
  virtual uint32_t Read(uint16_t reg, unsigned width);
  virtual void Write(uint16_t reg, unsigned width, uint32_t value);

  // ---- host side ----
  // The content of width bits at reg, and its replacement (masks ignored).
  uint32_t Get(uint16_t reg, unsigned width) const;
  void Set(uint16_t reg, unsigned width, uint32_t value);
  // The bits of mask at reg become writable by the guest; the others read-only.
  void SetWritable(uint16_t reg, unsigned width, uint32_t mask);
  // Vendor and device ID, class code (class << 8 | revision in bits 31:8 and
  // 7:0 of the dword at 0x08) and header type.
  void SetIdentity(uint16_t vendorId, uint16_t deviceId, uint32_t classRevision, uint8_t headerType = 0x00);
  // The power state in the power-management capability; 0 (D0) without one.
  void SetPowerState(uint8_t state);
  uint8_t PowerState() const;
  uint16_t Command() const { return static_cast<uint16_t>(Get(kCommand, 16)); }

 protected:
  // Lists a power-management capability, the only one, whose control/status
  // register is at powerControl (the capability starts 4 bytes before it); the
  // guest may write the power state. Nothing for 0 (or an offset with no room).
  void AddPowerManagement(uint16_t powerControl);

  // Called after a guest write has been applied to the space.
  virtual void Written(uint16_t reg, unsigned width) {
    (void)reg;
    (void)width;
  }

 private:
  static constexpr uint16_t kBlockSize = 0x100;
  struct Block {
    uint8_t space[kBlockSize] = {};
    uint8_t writable[kBlockSize] = {};
  };
  // The block holding byte at, or null while all of it is zero and read-only.
  Block *BlockAt(uint16_t at) const { return blocks_[at / kBlockSize].get(); }
  static bool InOneBlock(uint16_t reg, unsigned width);
  Block &MakeBlockAt(uint16_t at);

  std::unique_ptr<Block> blocks_[kSpaceSize / kBlockSize];
  uint16_t powerControl_ = 0;
};

// The address latch at 0xCF8.
struct PciConfigAddress {
  uint32_t zero : 2 = 0;      // read back as 0
  uint32_t dword : 6 = 0;     // register bits 7:2
  uint32_t function : 3 = 0;
  uint32_t device : 5 = 0;
  uint32_t bus : 8 = 0;
  uint32_t extendedRegister : 4 = 0;  // register bits 11:8, while the die enables the extended form
  uint32_t reserved : 3 = 0;          // read back as 0
  uint32_t enable : 1 = 0;
};

// How a function a board declares failing answers: not at all (reads all-ones,
// writes dropped), or its reads end in a master abort (all-ones) while its
// writes still land.
enum class PciFailure : uint8_t { Absent, ReadsAbort };

class PciHostBridge final : public PortDevice {
 public:
  static constexpr uint16_t kAddressPort = 0xCF8;
  static constexpr uint16_t kDataPort = 0xCFC;
  // The executing die's extended-form enable: data fabric function 4, register 0x44, bit 0.
  static constexpr uint8_t kFabricDevice = 0x18;
  static constexpr uint8_t kFabricEnableFunction = 4;
  static constexpr uint16_t kFabricEnableRegister = 0x44;

  // cpu: the executing die, for the extended form of the address.
  explicit PciHostBridge(const Cpu &cpu) : cpu_(cpu) {}
  const char *Name() const override { return "PCI host bridge"; }
  uint32_t Read(uint16_t offset, unsigned width) override;
  void Write(uint16_t offset, unsigned width, uint32_t value) override;

  // ---- host side ----
  // Places a function at bus/device/function and returns it; the bridge owns
  // it. A location that already holds a function is a board error
  // (std::invalid_argument).
  PciFunction &AddFunction(uint8_t bus, uint8_t device, uint8_t function, std::unique_ptr<PciFunction> model);
  template <typename Model, typename... Args>
  Model &Add(uint8_t bus, uint8_t device, uint8_t function, Args &&...args) {
    auto model = std::make_unique<Model>(std::forward<Args>(args)...);
    Model &ref = *model;
    AddFunction(bus, device, function, std::move(model));
    return ref;
  }
  // The function at that location, or null.
  PciFunction *Find(uint8_t bus, uint8_t device, uint8_t function) const;
  // From now on the function at that location (present or not) fails so.
  void Fail(uint8_t bus, uint8_t device, uint8_t function, PciFailure failure) {
    failures_[Key(bus, device, function)] = failure;
  }
  // The address latch, as the last 32-bit write of port 0xCF8 left it.
  uint32_t Latch() const { return Raw(latch_); }
  // Whether the die now executing (by CPUID leaf 1) has the extended form on.
  bool ExtendedFormEnabled() const;

 private:
  static uint32_t Key(uint8_t bus, uint8_t device, uint8_t function) {
    return uint32_t{bus} << 8 | uint32_t{device} << 3 | function;
  }
  // The function and register the latch and a data-port byte offset select;
  // null when the data ports are not enabled, nothing is there or the function
  // fails the access.
  PciFunction *Target(uint16_t dataOffset, uint16_t &reg, Direction direction) const;
  uint32_t DataRead(uint16_t dataOffset, unsigned width);
  void DataWrite(uint16_t dataOffset, unsigned width, uint32_t value);

  const Cpu &cpu_;
  PciConfigAddress latch_;
  // The functions by key, in its order: a board adds them once and finds them often.
  using Functions = std::vector<std::pair<uint32_t, std::unique_ptr<PciFunction>>>;
  Functions::const_iterator Slot(uint32_t key) const;  // the first at key or after it
  Functions functions_;
  std::map<uint32_t, PciFailure> failures_;
};

}  // namespace sbsim
