// The board register file behind ports 0xE0/0xE4 and the ACPI PM timer at 0x408.
#include <gtest/gtest.h>

#include "Machine/PortMap.h"
#include "Machine/PortMap.h"
#include "Machine/Machine.h"
#include <Library/BaseLib.h>

namespace {

using sbsim::BoardRegisterFile;
using sbsim::Machine;
using sbsim::PmTimer;

// These tests drive a board register file and a PM timer through simulated port accesses, then
// compare what the ports answer with the device objects and the machine's recorder. AddFile puts
// the register file on a machine's bus and hands back a reference, so a test can look at the index
// and registers without spending a port access. A register is reached in two steps: its index goes
// to 0xE0, then its value is read or written at 0xE4. Virtual time moves with each port access
// unless the machine's options make access free.
BoardRegisterFile &AddFile(Machine &machine, const std::map<uint8_t, uint8_t> &resetValues) {
  return sbsim::MapPorts(machine.bus(),
                         machine.AddDevice<BoardRegisterFile>(machine.clock(), machine.recorder(), resetValues));
}

TEST(BoardRegisterFile, HoldsTheBoardsResetValuesAndZeroElsewhere) {
  Machine machine;
  BoardRegisterFile &file = AddFile(machine, std::map<uint8_t, uint8_t>{{0x40, 0x5A},
                                                                                                    {0xFF, 0x81}});
  IoWrite8(0xE0, 0x40);
  EXPECT_EQ(0x5A, IoRead8(0xE4));
  IoWrite8(0xE0, 0xFF);
  EXPECT_EQ(0x81, IoRead8(0xE4));
  IoWrite8(0xE0, 0x41);
  EXPECT_EQ(0x00, IoRead8(0xE4));
  EXPECT_EQ(0x41, file.Index());
}

TEST(BoardRegisterFile, TheIndexReadsBackAndStaysUntilTheNextIndexWrite) {
  Machine machine;
  AddFile(machine, std::map<uint8_t, uint8_t>{});
  EXPECT_EQ(0x00, IoRead8(0xE0));
  IoWrite8(0xE0, 0x40);
  EXPECT_EQ(0x40, IoRead8(0xE0));
  // Data writes do not advance the index: both land on register 0x40, so the second value replaces
  // the first and 0x22 is read back.
  IoWrite8(0xE4, 0x11);
  IoWrite8(0xE4, 0x22);  // same register again
  EXPECT_EQ(0x40, IoRead8(0xE0));
  EXPECT_EQ(0x22, IoRead8(0xE4));
}

TEST(BoardRegisterFile, EveryDataWriteIsRecordedWithItsRegisterAndVirtualTime) {
  Machine machine;
  BoardRegisterFile &file = AddFile(machine, std::map<uint8_t, uint8_t>{});
  IoWrite8(0xE0, 0x40);
  IoWrite8(0xE4, 0xEF);
  machine.AdvanceTime(100 * sbsim::kNsPerMs);
  IoWrite8(0xE0, 0x07);
  IoWrite8(0xE4, 0x01);
  const auto &writes = machine.recorder().boardRegisterWrites;
  ASSERT_EQ(2u, writes.size());
  EXPECT_EQ(0x40, writes[0].index);
  EXPECT_EQ(0xEF, writes[0].value);
  // A port access costs 1 us by default, and the index write and the data write make two. The
  // second pair adds two more after the 100 ms pause, hence the gap of 100 ms + 2 us below.
  EXPECT_EQ(2 * sbsim::kNsPerUs, writes[0].time);
  EXPECT_EQ(0x07, writes[1].index);
  EXPECT_EQ(0x01, writes[1].value);
  EXPECT_EQ(100 * sbsim::kNsPerMs + 2 * sbsim::kNsPerUs, writes[1].time - writes[0].time);
  EXPECT_EQ(0xEF, file.Register(0x40));
  EXPECT_EQ(0x01, file.Register(0x07));
}

TEST(BoardRegisterFile, EachPortDecodesOneByteAndTheGapBetweenThemNothing) {
  Machine machine;
  BoardRegisterFile &file = AddFile(machine, std::map<uint8_t, uint8_t>{{0x12, 0x34}});
  CpuIoWrite16(0xE0, 0xAB12);  // low byte only
  EXPECT_EQ(0x12, file.Index());
  // Only the lowest lane is decoded: 0xE4 gives 0x34, while 0xE5 to 0xE7 float to 0xFF each.
  EXPECT_EQ(0xFFFFFF34u, CpuIoRead32(0xE4));
  EXPECT_EQ(0xFF12u, CpuIoRead16(0xE0));
  EXPECT_EQ(0xFF, IoRead8(0xE2));
  IoWrite8(0xE2, 0x99);
  EXPECT_EQ(0x12, file.Index());
  EXPECT_STREQ("unclaimed", machine.recorder().ports.back().device);
  EXPECT_TRUE(machine.recorder().boardRegisterWrites.empty());
}

// The time is absolute, counted from the machine's start, so successive calls on one machine must
// not go backwards.
uint32_t CountAt(Machine &machine, sbsim::TimeNs time) {
  machine.AdvanceTime(time - machine.clock().Now());
  // The read itself costs one port access before the timer is sampled.
  return CpuIoRead32(0x408);
}

TEST(PmTimer, CountsAt3579545HzIn24BitsReadAs32) {
  sbsim::MachineOptions options;
  // With free port access the count is sampled at the exact nanosecond asked for, and the repeated
  // reads at the end all see one count.
  options.portAccessNs = 0;
  Machine machine(options);
  sbsim::MapPorts(machine.bus(), machine.AddDevice<PmTimer>(machine.clock()));
  EXPECT_EQ(0u, CountAt(machine, 0));
  EXPECT_EQ(3579545u, CountAt(machine, sbsim::kNsPerSecond));
  // 1.1 s is 3937499.5 ticks, cut to 3937499; less 3579545 that leaves 357954.
  EXPECT_EQ(357954u, CountAt(machine, sbsim::kNsPerSecond + 100 * sbsim::kNsPerMs) - 3579545u);
  // 2^24 ticks is 4.686903 s: the count wraps to 0 there and the upper byte stays 0.
  constexpr sbsim::TimeNs kWrapNs = 4686968875;  // (2^24 / 3579545) s, rounded up
  // One nanosecond before kWrapNs is 16777215.998 ticks, cut to 0xFFFFFF; kWrapNs itself is just
  // over 16777216.
  EXPECT_EQ(0xFFFFFFu, CountAt(machine, kWrapNs - 1));
  EXPECT_EQ(0u, CountAt(machine, kWrapNs));
  EXPECT_EQ(3579545u, CountAt(machine, kWrapNs + sbsim::kNsPerSecond) & 0xFFFFFFu);
  EXPECT_EQ(0u, CountAt(machine, 3 * kWrapNs + 5 * sbsim::kNsPerSecond) >> 24);
  // Narrow reads see the lanes of the same count; writes change nothing.
  machine.AdvanceTime(123 * sbsim::kNsPerMs);
  uint32_t count = CpuIoRead32(0x408);
  EXPECT_EQ(count & 0xFF, IoRead8(0x408));
  EXPECT_EQ((count >> 16) & 0xFF, IoRead8(0x40A));
  EXPECT_EQ(0u, IoRead8(0x40B));
  CpuIoWrite32(0x408, 0);
  EXPECT_EQ(count, CpuIoRead32(0x408));
}

}  // namespace
