// One die's data-fabric device: bus 0, device 0x18 + socket * 4 + die,
// functions 0-7 (vendor 0x1022, class host bridge).
//
// Modelled registers:
//  - function 0, 0x84: the die's root bus in bits 7:0 (read-only; the other bits 0);
//  - function 4, 0x44: the extended configuration-address enable, bit 0; the
//    whole register is writable and the host bridge reads bit 0;
//  - function 4, 0x5C: indirect access address (writable): bit 0 instance
//    access, bits 10:2 register offset bits 10:2, bits 13:11 function, bits
//    23:16 instance;
//  - function 4, 0x98: indirect access data: the selected instance register. A
//    write stores it. An instance register nobody set reads 0. With bit 0 of
//    0x5C clear the data register reaches the named register of this device's
//    own function directly.
// Everything else reads as set by the host and is read-only. Not modelled: the
// fabric's routing and address maps.
#pragma once
#include <cstdint>
#include <map>

#include "Devices/PciHostBridge.h"

namespace sbsim {

class DataFabricFunction4 final : public PciFunction {
 public:
  static constexpr uint16_t kExtendedConfigEnable = 0x44;
  static constexpr uint16_t kIndirectAddress = 0x5C;
  static constexpr uint16_t kIndirectData = 0x98;

  explicit DataFabricFunction4(const PciHostBridge &bridge, uint8_t device);
  const char *Name() const override { return "data fabric function 4"; }
  uint32_t Read(uint16_t reg, unsigned width) override;
  void Write(uint16_t reg, unsigned width, uint32_t value) override;

  // ---- host side ----
  void SetInstanceRegister(uint8_t function, uint16_t offset, uint8_t instance, uint32_t value);
  uint32_t InstanceRegister(uint8_t function, uint16_t offset, uint8_t instance) const;

 private:
  // Register 0x5C.
  struct IndirectAddress {
    uint32_t instanceAccess : 1;
    uint32_t reserved1 : 1;
    uint32_t dword : 9;  // register offset bits 10:2
    uint32_t function : 3;
    uint32_t reserved14 : 2;
    uint32_t instance : 8;
    uint32_t reserved24 : 8;
  };
  // An instance register's key: the indirect address of it, with instance access.
  static uint32_t Key(uint8_t function, uint16_t offset, uint8_t instance) {
    IndirectAddress address{};
    address.dword = offset / 4u;
    address.function = function;
    address.instance = instance;
    return Raw(address);
  }
  // The register the indirect address selects, as a key, or false for a direct one.
  bool Selected(uint8_t &function, uint16_t &offset, uint8_t &instance) const;

  const PciHostBridge &bridge_;
  uint8_t device_;
  std::map<uint32_t, uint32_t> instances_;
};

class DataFabric {
 public:
  static constexpr uint8_t kFirstDevice = 0x18;
  static constexpr uint16_t kDeviceIdBase = 0x1460;  // function n: 0x1460 + n
  static constexpr uint16_t kRootBus = 0x84;         // function 0

  static constexpr uint8_t Device(uint8_t socket, uint8_t die) {
    return static_cast<uint8_t>(kFirstDevice + ((socket << 2 | die) & 0x1F));
  }

  // Places the eight functions of socket/die's device on bus 0 of the bridge.
  static DataFabricFunction4 &Add(PciHostBridge &bridge, uint8_t socket, uint8_t die, uint8_t rootBus);
};

}  // namespace sbsim
