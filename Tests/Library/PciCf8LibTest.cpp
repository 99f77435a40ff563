// PciCf8Lib's nine operations on a machine with the PCI host bridge: the port
// sequences of the standard and the extended access, the interrupt window, the
// address checks, and what reaches the configuration registers.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "Library/AssertionLog.h"
#include "Machine/Machine.h"
#include "Machine/PortMap.h"
#include "Support/PortTrace.h"
#include <Library/PciCf8Lib.h>

namespace {

using sbsim::Direction;
using sbsim::Machine;
using sbsim::PciFunction;
using sbsim::PciHostBridge;

constexpr Direction R = Direction::Read;
constexpr Direction W = Direction::Write;

// One port access, with the interrupt flag at that moment.
struct Op {
  sbtest::PortOp access;
  bool interrupts = true;
  bool operator==(const Op &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, where an
// access made with interrupts off is marked IF=0.
void PrintTo(const Op &op, std::ostream *os) {
  sbtest::PrintTo(op.access, os);
  *os << (op.interrupts ? "" : " (IF=0)");
}

// Forwards the CPU primitives to the machine and notes the interrupt flag at
// every port access.
class InterruptWatch final : public hostcpu::HostCpu {
 public:
  explicit InterruptWatch(Machine &machine) : machine_(machine) {}
  uint32_t PortRead(uint16_t port, unsigned width) override {
    // The flag is noted once per access, before forwarding, so that flags[i] belongs to the i-th
    // access in the machine's recorder. Trace() depends on this pairing.
    flags.push_back(machine_.InterruptsEnabled());
    return machine_.PortRead(port, width);
  }
  void PortWrite(uint16_t port, unsigned width, uint32_t value) override {
    flags.push_back(machine_.InterruptsEnabled());
    machine_.PortWrite(port, width, value);
  }
  uint8_t MmioRead8(uint64_t address) override { return machine_.MmioRead8(address); }
  void MmioWrite8(uint64_t address, uint8_t value) override { machine_.MmioWrite8(address, value); }
  void Cpuid(uint32_t leaf, uint32_t regs[4]) override {
    // Counted so that tests can tell whether an operation asked for the executing die: a standard
    // access needs no CPUID, an extended one uses exactly one.
    cpuids++;
    machine_.Cpuid(leaf, regs);
  }
  bool InterruptsEnabled() override { return machine_.InterruptsEnabled(); }
  void SetInterrupts(bool enabled) override { machine_.SetInterrupts(enabled); }
  void Breakpoint() override { machine_.Breakpoint(); }
  void Pause() override { machine_.Pause(); }

  std::vector<bool> flags;
  int cpuids = 0;

 private:
  Machine &machine_;
};

// A machine with the host bridge and the data fabric's enable registers of all
// eight dies (function 4, register 0x44, fully writable).
class PciCf8 : public ::testing::Test {
 protected:
  PciCf8() {
    // fabric4[i] is function 4 of device 0x18 + i, so the index is socket * 4 + die; socket 1 die
    // 1 is fabric4[5], device 0x1D.
    for (uint8_t device = 0x18; device <= 0x1F; device++) {
      PciFunction &f4 = bridge.Add<PciFunction>(0, device, 4);
      f4.SetWritable(0x44, 32, 0xFFFFFFFF);
      fabric4.push_back(&f4);
    }
    // From here on the library's CPU primitives go through the watch instead of straight to the
    // machine.
    hostcpu::Attach(&watch);
    cf8test::Assertions().clear();
    cf8test::EnableAssertions(true);
  }
  // The watch is destroyed with the fixture, so the attached CPU must stop pointing at it first.
  ~PciCf8() override { hostcpu::Attach(&machine); }

  PciFunction &AddFunction(uint8_t bus, uint8_t device, uint8_t function) {
    PciFunction &f = bridge.Add<PciFunction>(bus, device, function);
    // Makes the whole configuration space writable, so a write that lands in the wrong register
    // changes something a test can read back.
    for (uint16_t reg = 0; reg < PciFunction::kSpaceSize; reg += 4) {
      f.SetWritable(reg, 32, 0xFFFFFFFF);
    }
    return f;
  }

  // The accesses since the last call.
  std::vector<Op> Trace() {
    std::vector<Op> ops;
    for (const sbtest::PortOp &access : trace_.Next()) {
      // Next() returns only new accesses, while flags keeps growing, so seen_ carries the position
      // across calls. An access that bypassed the watch would be recorded without a flag and shift
      // every later pairing.
      ops.push_back({access, watch.flags[seen_++]});
    }
    return ops;
  }

  void SetLatch(uint32_t value) {
    // Goes through the watch, not the machine, to keep the flags in step with the recorder. The
    // Trace() call then discards this write, so the next trace starts with the library's own
    // accesses.
    watch.PortWrite(0xCF8, 32, value);
    Trace();
  }

  Machine machine;
  // Members are initialized in declaration order: the bridge and the watch both need the machine
  // above them.
  PciHostBridge &bridge = sbsim::MapPorts(machine.bus(), machine.AddDevice<PciHostBridge>(machine.cpu()));
  InterruptWatch watch{machine};
  std::vector<PciFunction *> fabric4;

 private:
  sbtest::PortTrace trace_{machine.recorder()};
  size_t seen_ = 0;  // accesses handed out, an index into watch.flags
};

TEST_F(PciCf8, AStandard32BitReadIsFourPortAccessesInsideTheInterruptWindow) {
  AddFunction(0, 0x18, 0).Set(0xFC, 32, 0xCAFEF00D);
  // An arbitrary latch value that differs from the address used below, so that the final restoring
  // write can be told from the address write.
  SetLatch(0x80001234);
  EXPECT_EQ(0xCAFEF00Du, PciRead32(PCI_CF8_LIB_ADDRESS(0, 0x18, 0, 0xFC)));
  // The address value is the enable bit 31, device 0x18 shifted left by 11 (0xC000) and register
  // 0xFC, which makes 0x8000C0FC. The old latch is read first and written back last, all with
  // interrupts off.
  std::vector<Op> expected = {
      {{0xCF8, 32, R, 0x80001234}, false},
      {{0xCF8, 32, W, 0x8000C0FC}, false},
      {{0xCFC, 32, R, 0xCAFEF00D}, false},
      {{0xCF8, 32, W, 0x80001234}, false},
  };
  EXPECT_EQ(expected, Trace());
  EXPECT_EQ(0, watch.cpuids);
  EXPECT_TRUE(machine.InterruptsEnabled());
  EXPECT_EQ(0x80001234u, bridge.Latch());
}

// Register 0x100 of bus 0, device 0x18, function 0, read on socket 1 die 1:
// the enable goes to that die's fabric (device 0x1D), outside the window.
TEST_F(PciCf8, AnExtendedReadFollowsTheTwelveStepsOnTheExecutingDiesFabric) {
  // Bits 6:4 of 0x50 are 101: socket 1, die 1, hence the fifth fabric device after 0x18, which is
  // 0x1D.
  machine.cpu().SetApicId(0x50);
  // A nonzero starting value shows that the enable register gets its old content back and is not
  // merely cleared.
  fabric4[5]->Set(0x44, 32, 0xA5A50000);
  PciFunction &target = AddFunction(0, 0x18, 0);
  target.Set(0x100, 32, 0x12345678);
  target.Set(0x000, 32, 0xDEADBEEF);  // what the standard form would reach
  SetLatch(0x80000000);
  EXPECT_EQ(0x12345678u, PciRead32(PCI_CF8_LIB_ADDRESS(0, 0x18, 0, 0x100)));
  // Three accesses save and set the enable, four do the access inside the window, and two put the
  // enable back. Register bits 11:8 move to address bits 27:24, so 0x100 on device 0x18 becomes
  // 0x8100C000. The window saves the latch that the enable step left, 0x8000EC44, not the earlier
  // 0x80000000.
  std::vector<Op> expected = {
      {{0xCF8, 32, W, 0x8000EC44}, true},
      {{0xCFC, 32, R, 0xA5A50000}, true},
      {{0xCFC, 32, W, 0x00000001}, true},
      {{0xCF8, 32, R, 0x8000EC44}, false},
      {{0xCF8, 32, W, 0x8100C000}, false},
      {{0xCFC, 32, R, 0x12345678}, false},
      {{0xCF8, 32, W, 0x8000EC44}, false},
      {{0xCF8, 32, W, 0x8000EC44}, true},
      {{0xCFC, 32, W, 0xA5A50000}, true},
  };
  EXPECT_EQ(expected, Trace());
  EXPECT_EQ(1, watch.cpuids);
  EXPECT_EQ(0xA5A50000u, fabric4[5]->Get(0x44, 32));
  // The last address written is the one used to put the enable back, so that is what the latch
  // holds afterwards.
  EXPECT_EQ(0x8000EC44u, bridge.Latch());
  EXPECT_TRUE(machine.InterruptsEnabled());
}

// The executing die is APIC ID bits 5:4 (CPUID bits 29:28), both of them: dies
// 2 and 3 of either socket enable the extended form on their own fabric device.
TEST_F(PciCf8, AnExtendedAccessFromDieTwoOrThreeEnablesThatDiesFabric) {
  AddFunction(0, 0x18, 0).Set(0x100, 32, 0x12345678);
  // Bits 6:4 of the APIC ID are added to 0x18: 0x20 gives 2 and device 0x1A, 0x60 gives 6 and
  // device 0x1E.
  for (auto [apicId, fabricDevice] : {std::pair{0x20, 0x1A}, {0x30, 0x1B}, {0x60, 0x1E}, {0x70, 0x1F}}) {
    machine.cpu().SetApicId(static_cast<uint8_t>(apicId));
    EXPECT_EQ(0x12345678u, PciRead32(PCI_CF8_LIB_ADDRESS(0, 0x18, 0, 0x100))) << apicId;
    std::vector<Op> ops = Trace();
    ASSERT_EQ(9u, ops.size());
    // Device 0x1A shifted left by 11 is 0xD000, so the expected address is 0x8000D444. It appears
    // at index 0 to set the enable and at index 7 to restore it.
    uint32_t enable = 0x80000444u | (static_cast<uint32_t>(fabricDevice) << 11);  // function 4, register 0x44
    EXPECT_EQ((Op{{0xCF8, 32, W, enable}, true}), ops[0]) << "APIC ID " << apicId;
    EXPECT_EQ((Op{{0xCF8, 32, W, enable}, true}), ops[7]) << "APIC ID " << apicId;
  }
}

TEST_F(PciCf8, AnExtendedWriteReachesTheRegisterOnAnyBusAndPutsTheEnableBack) {
  PciFunction &target = AddFunction(0x20, 0x01, 0x02);
  EXPECT_EQ(0x0BADF00Du, PciWrite32(PCI_CF8_LIB_ADDRESS(0x20, 0x01, 0x02, 0xFFC), 0x0BADF00D));
  std::vector<Op> ops = Trace();
  ASSERT_EQ(9u, ops.size());
  EXPECT_EQ((Op{{0xCF8, 32, W, 0x8000C444}, true}), ops[0]);
  // Register 0xFFC splits into 0xF in bits 27:24 and 0xFC in the low byte; device 1 and function 2
  // give 0xA00.
  EXPECT_EQ((Op{{0xCF8, 32, W, 0x8F200AFC}, false}), ops[4]);  // bus 0x20 in bits 23:16
  EXPECT_EQ((Op{{0xCFC, 32, W, 0x0BADF00D}, false}), ops[5]);
  EXPECT_EQ(0x0BADF00Du, target.Get(0xFFC, 32));
  // Register 0x0FC is where the write would land if register bits 11:8 were lost.
  EXPECT_EQ(0u, target.Get(0x0FC, 32));
  EXPECT_EQ(0u, fabric4[0]->Get(0x44, 32));
}

struct NarrowCase {
  const char *name;
  // Lambdas without captures convert to this plain pointer, and each widens its 8- or 16-bit
  // result so that one table serves both widths.
  uint32_t (*operation)();
  uint32_t result;
  uint32_t addressPort;
  std::vector<Op> data;  // the accesses between the address write and its restoration
  uint16_t dword;        // the register's dword in bus 1, device 3, function 2
  uint32_t dwordAfter;
};

// The register field is zero here, so a case can OR its register number into the low 12 bits.
constexpr UINTN kDevice = PCI_CF8_LIB_ADDRESS(1, 3, 2, 0);

TEST_F(PciCf8, NarrowOperationsUseTheirByteLaneAndModifyReturnsTheValueWritten) {
  // The address port gets the register rounded down to its dword, and the low two bits pick the
  // data port. Register 0x45 gives address 0x44 and port 0xCFD, which reads 0x22, byte 1 of
  // 0x44332211. A modify reads and writes the same lane: 0x2211 & 0x0FF0 is 0x0210, returned and
  // stored, with the upper half unchanged.
  const NarrowCase cases[] = {
      {"PciRead8 0x45", [] { return uint32_t{PciRead8(kDevice | 0x45)}; }, 0x22, 0x80011A44,
       {{{0xCFD, 8, R, 0x22}, false}}, 0x44, 0x44332211},
      {"PciWrite8 0x43", [] { return uint32_t{PciWrite8(kDevice | 0x43, 0x5A)}; }, 0x5A, 0x80011A40,
       {{{0xCFF, 8, W, 0x5A}, false}}, 0x40, 0x5A332211},
      {"PciOr8 0x47", [] { return uint32_t{PciOr8(kDevice | 0x47, 0x0F)}; }, 0x4F, 0x80011A44,
       {{{0xCFF, 8, R, 0x44}, false}, {{0xCFF, 8, W, 0x4F}, false}}, 0x44, 0x4F332211},
      {"PciRead16 0x46", [] { return uint32_t{PciRead16(kDevice | 0x46)}; }, 0x4433, 0x80011A44,
       {{{0xCFE, 16, R, 0x4433}, false}}, 0x44, 0x44332211},
      {"PciWrite16 0x44", [] { return uint32_t{PciWrite16(kDevice | 0x44, 0xBEEF)}; }, 0xBEEF, 0x80011A44,
       {{{0xCFC, 16, W, 0xBEEF}, false}}, 0x44, 0x4433BEEF},
      {"PciOr16 0x46", [] { return uint32_t{PciOr16(kDevice | 0x46, 0x8001)}; }, 0xC433, 0x80011A44,
       {{{0xCFE, 16, R, 0x4433}, false}, {{0xCFE, 16, W, 0xC433}, false}}, 0x44, 0xC4332211},
      {"PciAnd16 0x44", [] { return uint32_t{PciAnd16(kDevice | 0x44, 0x0FF0)}; }, 0x0210, 0x80011A44,
       {{{0xCFC, 16, R, 0x2211}, false}, {{0xCFC, 16, W, 0x0210}, false}}, 0x44, 0x44330210},
  };
  PciFunction &f = AddFunction(1, 3, 2);
  for (const NarrowCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases modify these dwords, so both are refilled for each case.
    f.Set(0x40, 32, 0x44332211);
    f.Set(0x44, 32, 0x44332211);
    SetLatch(0x80FF0010);
    EXPECT_EQ(c.result, c.operation());
    // The frame is the same for each operation: save the latch, write the address, do the data
    // accesses, restore the latch. Only the middle comes from the table.
    std::vector<Op> expected = {{{0xCF8, 32, R, 0x80FF0010}, false}, {{0xCF8, 32, W, c.addressPort}, false}};
    expected.insert(expected.end(), c.data.begin(), c.data.end());
    expected.push_back({{0xCF8, 32, W, 0x80FF0010}, false});
    EXPECT_EQ(expected, Trace());
    EXPECT_EQ(c.dwordAfter, f.Get(c.dword, 32));
    EXPECT_TRUE(machine.InterruptsEnabled());
    EXPECT_TRUE(cf8test::Assertions().empty());
  }
}

TEST_F(PciCf8, InterruptsDisabledOnEntryStayDisabledThroughoutAndAfter) {
  AddFunction(0, 0x18, 0);
  machine.SetInterrupts(false);
  PciWrite32(PCI_CF8_LIB_ADDRESS(0, 0x18, 0, 0x200), 1);
  PciRead32(PCI_CF8_LIB_ADDRESS(0, 0x18, 0, 0x20));
  PciOr16(PCI_CF8_LIB_ADDRESS(0, 0x18, 0, 0x04), 1);
  std::vector<Op> ops = Trace();
  // Nine accesses for the extended write, four for the standard read and five for the OR, which
  // has both a data read and a data write.
  ASSERT_EQ(9u + 4u + 5u, ops.size());
  for (const Op &op : ops) {
    EXPECT_FALSE(op.interrupts);
  }
  // The library must restore the caller's interrupt state, not simply enable interrupts at the end
  // of its window.
  EXPECT_FALSE(machine.InterruptsEnabled());
}

// The 32-bit operations use address bits 27:2 only.
TEST_F(PciCf8, The32BitOperationsIgnoreRegisterBits1To0AndAddressBitsAbove27) {
  PciFunction &f = AddFunction(0xFF, 0x1F, 7);
  f.Set(0xF0, 32, 0x600DF00D);
  // 0xF0000000 sets bits 31:28 above the bus field, and register 0xF3 loses its low two bits,
  // leaving 0xF0.
  EXPECT_EQ(0x600DF00Du, PciRead32(0xF0000000ull | PCI_CF8_LIB_ADDRESS(0xFF, 0x1F, 7, 0xF3)));
  std::vector<Op> ops = Trace();
  ASSERT_EQ(4u, ops.size());
  EXPECT_EQ(0x80FFFFF0u, ops[1].access.value);
  // The same with bit 32, which a 32-bit address value could not even hold.
  PciWrite32(0x100000000ull | PCI_CF8_LIB_ADDRESS(0xFF, 0x1F, 7, 0xF1), 0x1234);
  EXPECT_EQ(0x80FFFFF0u, Trace()[1].access.value);
  EXPECT_EQ(0x1234u, f.Get(0xF0, 32));
  EXPECT_TRUE(cf8test::Assertions().empty());
}

struct CheckCase {
  const char *name;
  void (*operation)();
  const char *text;
  uint32_t addressPort;  // what still reaches 0xCF8 after the report
  uint16_t dataPort;
};

constexpr const char *kSource = "AmdNaplesPkg\\Override\\MdePkg\\Library\\BasePciCf8Lib\\PciCf8Lib";
// The mask lets through bits 27:12 (bus, device, function) and 7:0 (register). The 16-bit form
// also refuses bit 0. The complement is a negative int that is sign-extended, so it covers address
// bits above 31 too.
constexpr const char *k8 = "((Address) & (~0xffff0ff | (0))) == 0";
constexpr const char *k16 = "((Address) & (~0xffff0ff | (1))) == 0";

// A bad address is reported, and the access goes on with the standard-form
// fields only: register bits 11:8 and address bits 28 and up never reach 0xCF8.
TEST_F(PciCf8, NarrowOperationsReportAnOutOfFormAddressAndUseItsStandardFields) {
  // Register 0x141 loses bit 8 and becomes 0x41: dword 0x40, port 0xCFD. The odd 16-bit register
  // 0x47 is rounded down to 0x46: dword 0x44, port 0xCFE.
  const CheckCase cases[] = {
      {"PciRead8 register 0x140", [] { PciRead8(kDevice | 0x141); }, k8, 0x80011A40, 0xCFD},
      {"PciWrite8 bit 28", [] { PciWrite8(0x10000000 | kDevice | 0x43, 1); }, k8, 0x80011A40, 0xCFF},
      {"PciOr8 register 0x800", [] { PciOr8(kDevice | 0x800, 1); }, k8, 0x80011A00, 0xCFC},
      {"PciRead16 odd register", [] { PciRead16(kDevice | 0x47); }, k16, 0x80011A44, 0xCFE},
      {"PciWrite16 odd register", [] { PciWrite16(kDevice | 0x41, 1); }, k16, 0x80011A40, 0xCFC},
      {"PciOr16 register 0x244", [] { PciOr16(kDevice | 0x244, 1); }, k16, 0x80011A44, 0xCFC},
      {"PciAnd16 bit 40", [] { PciAnd16((1ull << 40) | kDevice | 0x46, 1); }, k16, 0x80011A44, 0xCFE},
  };
  AddFunction(1, 3, 2);
  // Both settings are run because the address that reaches the ports must not depend on whether
  // the report is made.
  for (bool assertions : {true, false}) {
    cf8test::EnableAssertions(assertions);
    for (const CheckCase &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (assertions ? "" : ", assertions off"));
      cf8test::Assertions().clear();
      c.operation();
      if (assertions) {
        ASSERT_EQ(1u, cf8test::Assertions().size());
        EXPECT_EQ(kSource, cf8test::Assertions()[0].file);
        EXPECT_EQ(c.text, cf8test::Assertions()[0].text);
      } else {
        EXPECT_TRUE(cf8test::Assertions().empty());
      }
      // Taken in each pass so that the next one starts empty. Index 1 is the address write and
      // index 2 the first data access; the OR and AND cases have a fifth access, hence the lower
      // bound.
      std::vector<Op> ops = Trace();
      ASSERT_GE(ops.size(), 4u);
      EXPECT_EQ(c.addressPort, ops[1].access.value);
      EXPECT_EQ(c.dataPort, ops[2].access.port);
    }
  }
}

// The corners of the accepted form: the highest and lowest addresses and the last even register.
// The test adds no functions there, as only the assertion log matters.
TEST_F(PciCf8, NarrowOperationsAcceptEveryAddressOfTheirForm) {
  PciRead8(PCI_CF8_LIB_ADDRESS(0xFF, 0x1F, 7, 0xFF));
  PciOr8(PCI_CF8_LIB_ADDRESS(0, 0, 0, 0), 0);
  PciRead16(PCI_CF8_LIB_ADDRESS(0xFF, 0x1F, 7, 0xFE));
  PciAnd16(PCI_CF8_LIB_ADDRESS(0x80, 0x10, 4, 0x02), 0);
  EXPECT_TRUE(cf8test::Assertions().empty());
}

}  // namespace
