// The register-base discovery of a build that names a PCI UART behind two
// PCI-to-PCI bridges (DebugProbePciUart: bridge 00:01.0 with power control at
// 0x44, bridge 01:00.0, UART 02:00.0 with power control at 0x84).
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "Devices/PciSerialPort.h"
#include "Devices/PciToPciBridge.h"
#include "Support/BootedBoard.h"
#include "Support/DebugOutput.h"

namespace {

using sbsim::PciSerialPort;
using sbsim::PciToPciBridge;
using sbtest::BootedBoard;
using sbtest::ImagePath;
using sbtest::MinimalBoard;
using Bar = PciSerialPort::Bar;

struct Topology {
  PciToPciBridge *upper = nullptr;
  PciToPciBridge *lower = nullptr;
  PciSerialPort *uart = nullptr;
};

// A sound topology: buses 1 and 2, I/O windows 0x0000-0x0FFF, the UART's second
// BAR an unassigned I/O BAR behind a memory BAR, every function in D3.
constexpr std::array<Bar, 6> kMemoryThenIo = {Bar::Memory, Bar::Io, Bar::Unused, Bar::Unused, Bar::Unused, Bar::Unused};

Topology Build(sbsim::SimulatedBoard &simulated, const std::array<Bar, 6> &bars) {
  Topology t;
  sbsim::PciHostBridge &pci = simulated.pci();
  t.upper = &pci.Add<PciToPciBridge>(0, 1, 0, 0x44);
  t.lower = &pci.Add<PciToPciBridge>(1, 0, 0);
  t.uart = &pci.Add<PciSerialPort>(2, 0, 0, bars, 0x84);
  t.upper->SetBuses(0, 1, 2);
  t.lower->SetBuses(1, 2, 2);
  t.upper->SetIoWindow(0x0000, 0x0FFF);
  t.lower->SetIoWindow(0x0000, 0x0FFF);
  t.upper->SetPowerState(3);
  t.uart->SetPowerState(3);
  return t;
}

struct WalkCase {
  const char *name;
  std::function<void(Topology &)> change;
  uint32_t uartBase;  // 0: discovery fails
  std::array<Bar, 6> bars = kMemoryThenIo;
};

class PciUartWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(PciUartWalk, EnablesTheUartOrFails) {
  const WalkCase &c = GetParam();
  Topology t;
  sbsim::Board spec = MinimalBoard();
  spec.cmos[0x7D] = 0x80;
  BootedBoard board(spec, ImagePath("DebugProbePciUart.so"), [&](sbsim::SimulatedBoard &simulated) {
    t = Build(simulated, c.bars);
    if (c.change) {
      c.change(t);
    }
  });
  board.Call([&] { sbtest::Probe(board).DebugStatement(0x80000000, "hello\n"); });
  std::string text = sbtest::Wire(board, 0x3F8);
  if (c.uartBase == 0) {
    EXPECT_EQ(1u, board.recorder().breakpoints);  // the serial step's status assertion
    EXPECT_EQ("", text);
    EXPECT_EQ(0u, t.uart->Command());
    EXPECT_EQ(3, t.uart->PowerState());
    return;
  }
  EXPECT_EQ(0u, board.recorder().breakpoints);
  EXPECT_EQ("hello\n", text);
  EXPECT_EQ(c.uartBase | 1, t.uart->BarValue(1));
  EXPECT_EQ(0u, t.uart->BarValue(0));  // the memory BAR is passed over
  EXPECT_EQ(0x0001, t.uart->Command() & 0x3);
  EXPECT_EQ(0, t.uart->PowerState());
  EXPECT_EQ(0x0001, t.upper->Command() & 0x3);
  EXPECT_EQ(0x0001, t.lower->Command() & 0x3);
  EXPECT_EQ(0, t.upper->PowerState());
  // Leaving D3, the UART got FIFO control (0x01) at its own base.
  bool fifoWritten = false;
  for (const auto &access : sbtest::PortOps(board.recorder(), 0, c.uartBase + 2, c.uartBase + 2)) {
    fifoWritten |= access.direction == sbsim::Direction::Write && access.value == 0x01;
  }
  EXPECT_TRUE(fifoWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PciUartWalk,
    testing::Values(
        WalkCase{"AssignsTheConfiguredBase", nullptr, 0x3F8},
        WalkCase{"KeepsAnAssignedBar", [](Topology &t) { t.uart->SetBar(1, 0x2F8); }, 0x2F8},
        WalkCase{"SecondaryBusZero", [](Topology &t) { t.upper->SetBuses(0, 0, 2); }, 0},
        WalkCase{"SecondaryAboveSubordinate", [](Topology &t) { t.lower->SetBuses(1, 3, 2); }, 0},
        WalkCase{"LimitBelowBase", [](Topology &t) { t.lower->SetIoWindow(0x2000, 0x1000); }, 0},
        WalkCase{"WindowOutsideItsParent", [](Topology &t) { t.lower->SetIoWindow(0x1000, 0x1FFF); }, 0},
        WalkCase{"WindowBeyondTheParentLimit", [](Topology &t) { t.lower->SetIoWindow(0x0000, 0x1FFF); }, 0},
        WalkCase{"BarOutsideTheWindow",
                 [](Topology &t) {
                   t.upper->SetIoWindow(0x1000, 0x1FFF);
                   t.lower->SetIoWindow(0x1000, 0x1FFF);
                 },
                 0},
        WalkCase{"NextBridgeAbsent", [](Topology &t) { t.upper->SetBuses(0, 0xFF, 0xFF); }, 0},
        WalkCase{"NoIoBar", nullptr, 0, {Bar::Memory, Bar::Unused, Bar::Memory, Bar::Unused, Bar::Unused, Bar::Unused}}),
    [](const testing::TestParamInfo<WalkCase> &info) { return info.param.name; });

}  // namespace
