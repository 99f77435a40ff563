// The port bus, virtual time and the watchdog.
#include <gtest/gtest.h>

#include "Simulator/Machine.h"
#include <Library/BaseLib.h>

namespace {

using sbsim::Direction;
using sbsim::Machine;

TEST(PortBus, AnUnclaimedPortReadsAllOnesAtEveryWidthAndEveryAccessIsRecorded) {
  Machine machine;
  EXPECT_EQ(0xFFu, IoRead8(0x80));
  EXPECT_EQ(0xFFFFu, CpuIoRead16(0x82));
  EXPECT_EQ(0xFFFFFFFFu, CpuIoRead32(0x84));
  IoWrite8(0x80, 0x12);
  const auto &ports = machine.recorder().ports;
  ASSERT_EQ(4u, ports.size());
  EXPECT_EQ(32, ports[2].width);
  EXPECT_EQ(Direction::Write, ports[3].direction);
  EXPECT_EQ(0x12u, ports[3].value);
  EXPECT_STREQ("unclaimed", ports[3].device);
  EXPECT_EQ(4 * sbsim::kNsPerUs, machine.clock().Now());
}

TEST(Watchdog, ACallThatNeverReturnsIsStoppedAndTheFaultNamesThePortItPolled) {
  sbsim::MachineOptions options;
  options.watchdogNs = 5 * sbsim::kNsPerMs;
  Machine machine(options);
  auto result = machine.Call([] {
    while (IoRead8(0x3FD) != 0x60) {
    }
    return 1;
  });
  EXPECT_FALSE(result.has_value());
  ASSERT_EQ(1u, machine.recorder().faults.size());
  EXPECT_NE(std::string::npos, machine.recorder().faults[0].text.find("port 0x3FD"));
  // The machine goes on: the next call gets a new budget.
  EXPECT_EQ(std::optional<int>(7), machine.Call([] { return 7; }));
}

TEST(Cpu, CpuidLeaf1CarriesTheApicIdAndTheInterruptFlagIsTheMachines) {
  Machine machine;
  machine.cpu().SetApicId(0x50);
  UINT32 ebx = 0;
  AsmCpuid(1, nullptr, &ebx, nullptr, nullptr);
  EXPECT_EQ(0x50u, ebx >> 24);
  DisableInterrupts();
  EXPECT_FALSE(GetInterruptState());
  EnableInterrupts();
  EXPECT_TRUE(GetInterruptState());
  CpuBreakpoint();
  EXPECT_EQ(1u, machine.recorder().breakpoints);
}

}  // namespace
