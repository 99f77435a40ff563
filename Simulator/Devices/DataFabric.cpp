// A die's data-fabric functions and their registers.
#include "Devices/DataFabric.h"

namespace sbsim {
namespace {
// Builds the eight PCI functions of a die and gives function 4 an indirect window onto fabric
// registers. The guest sets the address register, then accesses the four bytes at kIndirectData,
// and Selected decodes the address afresh each time. With instanceAccess set, the access goes to
// the instances_ map; otherwise a read takes the named function's own register and a write is
// dropped.
constexpr uint16_t kAmd = 0x1022;
constexpr uint32_t kHostBridgeClass = 0x06000000;
}  // namespace

DataFabricFunction4::DataFabricFunction4(const PciHostBridge &bridge, uint8_t device)
    : bridge_(bridge), device_(device) {
  SetWritable(kExtendedConfigEnable, 32, 0xFFFFFFFF);
  SetWritable(kIndirectAddress, 32, 0xFFFFFFFF);
}

bool DataFabricFunction4::Selected(uint8_t &function, uint16_t &offset, uint8_t &instance) const {
  auto address = As<IndirectAddress>(Get(kIndirectAddress, 32));
  // The field counts dwords: 0x11 selects offset 0x44.
  offset = static_cast<uint16_t>(address.dword * 4);
  function = static_cast<uint8_t>(address.function);
  instance = static_cast<uint8_t>(address.instance);
  return address.instanceAccess != 0;
}

uint32_t DataFabricFunction4::Read(uint16_t reg, unsigned width) {
  if (reg < kIndirectData || reg >= kIndirectData + 4) {
    return PciFunction::Read(reg, width);
  }
  uint8_t function = 0;
  uint16_t offset = 0;
  uint8_t instance = 0;
  // Stays 0 when the bridge has no such function.
  uint32_t value = 0;
  if (Selected(function, offset, instance)) {
    value = InstanceRegister(function, offset, instance);
  } else if (function == 4) {
    // Calls the base class directly; through this override, an address naming kIndirectData itself
    // would recurse without end.
    value = PciFunction::Read(offset, 32);
  } else if (PciFunction *direct = bridge_.Find(0, device_, function)) {
    value = direct->Read(offset, 32);
  }
  // A 16-bit read at kIndirectData + 2 of 0x11223344 gives 0x1122.
  return (value >> (8 * (reg - kIndirectData))) & AllOnes(width);
}

void DataFabricFunction4::Write(uint16_t reg, unsigned width, uint32_t value) {
  if (reg < kIndirectData || reg >= kIndirectData + 4) {
    PciFunction::Write(reg, width, value);
    return;
  }
  uint8_t function = 0;
  uint16_t offset = 0;
  uint8_t instance = 0;
  if (!Selected(function, offset, instance)) {
    return;  // direct registers are not written through the window
  }
  // Narrow writes keep the other bytes: 8 bits of 0xAB at kIndirectData + 1 turn 0x11223344 into
  // 0x1122AB44.
  unsigned shift = 8 * (reg - kIndirectData);
  uint32_t mask = AllOnes(width) << shift;
  uint32_t old = InstanceRegister(function, offset, instance);
  SetInstanceRegister(function, offset, instance, (old & ~mask) | ((value << shift) & mask));
}

void DataFabricFunction4::SetInstanceRegister(uint8_t function, uint16_t offset, uint8_t instance, uint32_t value) {
  instances_[Key(function, offset, instance)] = value;
}

uint32_t DataFabricFunction4::InstanceRegister(uint8_t function, uint16_t offset, uint8_t instance) const {
  auto found = instances_.find(Key(function, offset, instance));
  // An instance register never written reads as 0, and looking it up adds no entry.
  return found == instances_.end() ? 0 : found->second;
}

DataFabricFunction4 &DataFabric::Add(PciHostBridge &bridge, uint8_t socket, uint8_t die, uint8_t rootBus) {
  uint8_t device = Device(socket, die);
  DataFabricFunction4 *f4 = nullptr;
  for (uint8_t function = 0; function < 8; function++) {
    PciFunction *f = nullptr;
    if (function == 4) {
      f4 = &bridge.Add<DataFabricFunction4>(0, device, 4, bridge, device);
      f = f4;
    } else {
      f = &bridge.Add<PciFunction>(0, device, function);
    }
    // Only function 0 carries the multi-function bit, as PCI enumeration checks it there before
    // probing functions 1 to 7.
    f->SetIdentity(kAmd, static_cast<uint16_t>(kDeviceIdBase + function), kHostBridgeClass,
                   function == 0 ? PciFunction::kMultiFunction : 0x00);
  }
  bridge.Find(0, device, 0)->Set(kRootBus, 32, rootBus);
  return *f4;
}

}  // namespace sbsim
