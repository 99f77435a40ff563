// The simulated PCI host bridge: the address latch, the data ports' byte lanes,
// absent functions, and the extended form gated by the executing die's enable.
#include <gtest/gtest.h>

#include "Machine/Machine.h"
#include "Machine/PortMap.h"
#include <Library/BaseLib.h>

namespace {

using sbsim::Machine;
using sbsim::PciFunction;
using sbsim::PciHostBridge;

constexpr uint32_t Cf8(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
  return 0x80000000u | bus << 16 | device << 11 | function << 8 | (reg & 0xFC) | (reg & 0xF00) << 16;
}

struct BridgeFixture {
  Machine machine;
  PciHostBridge &bridge = sbsim::MapPorts(machine.bus(), machine.AddDevice<PciHostBridge>(machine.cpu()));
};

TEST(PciHostBridge, OnlyA32BitWriteLatchesTheAddressAndNarrowAccessesGoToNothing) {
  BridgeFixture f;
  CpuIoWrite32(0xCF8, 0x80001234 | 3);
  EXPECT_EQ(0x80001234u, CpuIoRead32(0xCF8));  // bits 1:0 read back as 0
  IoWrite8(0xCF8, 0x00);
  IoWrite8(0xCFB, 0x00);
  CpuIoWrite16(0xCF8, 0x0000);
  CpuIoWrite16(0xCFA, 0x0000);
  EXPECT_EQ(0x80001234u, f.bridge.Latch());
  EXPECT_EQ(0xFFu, IoRead8(0xCF8));
  EXPECT_EQ(0xFFu, IoRead8(0xCFB));
  EXPECT_EQ(0xFFFFu, CpuIoRead16(0xCF8));
  EXPECT_EQ(0xFFFFu, CpuIoRead16(0xCFA));
  EXPECT_EQ(0x80001234u, CpuIoRead32(0xCF8));
}

TEST(PciHostBridge, DataPortsReachTheLatchedByteLaneAndOnlyWritableBitsChange) {
  BridgeFixture f;
  PciFunction &function = f.bridge.Add<PciFunction>(1, 3, 2);
  function.Set(0x40, 32, 0x44332211);
  function.SetWritable(0x40, 32, 0x00FF00F0);
  CpuIoWrite32(0xCF8, Cf8(1, 3, 2, 0x43));  // bits 1:0 of the register never reach the latch
  EXPECT_EQ(0x44332211u, CpuIoRead32(0xCFC));
  EXPECT_EQ(0x33u, IoRead8(0xCFE));
  EXPECT_EQ(0x44u, IoRead8(0xCFF));
  EXPECT_EQ(0x4433u, CpuIoRead16(0xCFE));
  EXPECT_EQ(0x3322u, CpuIoRead16(0xCFD));  // misaligned: split into bytes
  CpuIoWrite32(0xCFC, 0xAAAAAAAA);
  EXPECT_EQ(0x44AA22A1u, function.Get(0x40, 32));
  IoWrite8(0xCFF, 0x00);  // a read-only byte
  EXPECT_EQ(0x44AA22A1u, function.Get(0x40, 32));
  CpuIoWrite16(0xCFE, 0x0000);
  EXPECT_EQ(0x440022A1u, function.Get(0x40, 32));
}

TEST(PciHostBridge, AbsentFunctionsAndADisabledLatchReadAllOnesAndIgnoreWrites) {
  BridgeFixture f;
  PciFunction &function = f.bridge.Add<PciFunction>(0, 0, 0);
  function.SetIdentity(0x1022, 0x1450, 0x06000000);
  function.SetWritable(PciFunction::kCommand, 16, 0xFFFF);

  CpuIoWrite32(0xCF8, Cf8(0, 1, 0, 0));
  EXPECT_EQ(0xFFFFFFFFu, CpuIoRead32(0xCFC));
  EXPECT_EQ(0xFFFFu, CpuIoRead16(0xCFE));
  EXPECT_EQ(0xFFu, IoRead8(0xCFD));
  CpuIoWrite32(0xCF8, Cf8(0, 0, 0, 0) & ~0x80000000u);  // enable bit clear
  EXPECT_EQ(0xFFFFFFFFu, CpuIoRead32(0xCFC));
  CpuIoWrite32(0xCF8, Cf8(0, 0, 0, PciFunction::kCommand) & ~0x80000000u);
  CpuIoWrite16(0xCFC, 0x0007);
  EXPECT_EQ(0u, function.Get(PciFunction::kCommand, 16));

  CpuIoWrite32(0xCF8, Cf8(0, 0, 0, 0));
  EXPECT_EQ(0x14501022u, CpuIoRead32(0xCFC));
  CpuIoWrite32(0xCF8, Cf8(0, 0, 0, PciFunction::kCommand));
  CpuIoWrite16(0xCFC, 0x0007);
  EXPECT_EQ(7u, function.Get(PciFunction::kCommand, 16));
}

TEST(PciHostBridge, ALocationHoldsOneFunction) {
  BridgeFixture f;
  f.bridge.Add<PciFunction>(2, 0, 0);
  EXPECT_THROW(f.bridge.Add<PciFunction>(2, 0, 0), std::invalid_argument);
  EXPECT_THROW(f.bridge.Add<PciFunction>(2, 32, 0), std::invalid_argument);
  EXPECT_NE(nullptr, f.bridge.Find(2, 0, 0));
  EXPECT_EQ(nullptr, f.bridge.Find(2, 0, 1));
}

// The extended form is decoded only while the die now executing has bit 0 of
// its data fabric's function 4 register 0x44 set.
TEST(PciHostBridge, TheExtendedFormIsIgnoredUnlessTheExecutingDieEnabledIt) {
  struct Case {
    uint8_t apicId;          // executing core: socket bit 6, die bits 5:4
    int enabledFabric;       // device whose enable register holds 1, or -1
    uint32_t enableValue;
    uint32_t expected;       // what register 0x14C of the target reads as
  };
  const Case cases[] = {
      {0x00, -1, 1, 0x0000004C},     // nothing enabled: bits 27:24 ignored
      {0x00, 0x18, 1, 0x0000014C},   // socket 0 die 0 enabled, executing there
      {0x00, 0x18, 2, 0x0000004C},   // only bit 0 counts
      {0x00, 0x18, 3, 0x0000014C},
      {0x50, 0x18, 1, 0x0000004C},   // executing on socket 1 die 1: another die's enable does not count
      {0x50, 0x1D, 1, 0x0000014C},
      {0x70, 0x1F, 1, 0x0000014C},   // socket 1 die 3
      {0x0F, 0x18, 1, 0x0000014C},   // APIC bits 3:0 (the core) do not select the die
  };
  for (const Case &c : cases) {
    BridgeFixture f;
    f.machine.cpu().SetApicId(c.apicId);
    for (uint8_t device = 0x18; device <= 0x1F; device++) {
      PciFunction &fabric = f.bridge.Add<PciFunction>(0, device, 4);
      fabric.SetWritable(0x44, 32, 0xFFFFFFFF);
      if (device == c.enabledFabric) {
        fabric.Set(0x44, 32, c.enableValue);
      }
    }
    PciFunction &target = f.bridge.Add<PciFunction>(0x20, 0, 0);
    target.Set(0x04C, 32, 0x04C);
    target.Set(0x14C, 32, 0x14C);
    CpuIoWrite32(0xCF8, Cf8(0x20, 0, 0, 0x14C));
    EXPECT_EQ(c.expected, CpuIoRead32(0xCFC)) << "APIC ID 0x" << std::hex << int{c.apicId} << ", enabled device 0x"
                                           << c.enabledFabric << ", enable value " << c.enableValue;
    // The latch keeps bits 27:24 whatever is decoded.
    EXPECT_EQ(Cf8(0x20, 0, 0, 0x14C), CpuIoRead32(0xCF8));
  }
}

}  // namespace
