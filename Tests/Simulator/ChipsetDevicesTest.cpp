// The chipset behind the host bridge, driven through ports 0xCF8/0xCFC as the
// guest sees it: the data fabric's registers, the SMN window of a root complex
// and the GPIO control registers with their recorded edges.
#include <gtest/gtest.h>

#include "Devices/DataFabric.h"
#include "Devices/FchGpio.h"
#include "Board/SimulatedBoard.h"
#include <Library/BaseLib.h>

namespace {

using sbsim::FchGpio;
using sbsim::PinSignal;

constexpr uint32_t Cf8(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
  return 0x80000000u | bus << 16 | device << 11 | function << 8 | reg;
}

uint32_t ConfigRead32(uint32_t address) {
  CpuIoWrite32(0xCF8, address);
  return CpuIoRead32(0xCFC);
}

void ConfigWrite32(uint32_t address, uint32_t value) {
  CpuIoWrite32(0xCF8, address);
  CpuIoWrite32(0xCFC, value);
}

sbsim::Board OneSocketBoard() {
  sbsim::Board board;
  board.dies = {{0, 0, 0x00, {}}, {0, 3, 0x60, {{2, 0x10, 7, 0xFEEDFACE}}}};
  board.gpio = {{0, 3, 0x05, 0x00010000}};
  return board;
}

TEST(ChipsetDevices, TheDataFabricNamesTheRootBusAndAnswersItsIndirectWindow) {
  sbsim::SimulatedBoard board(OneSocketBoard());
  EXPECT_EQ(0x14601022u, ConfigRead32(Cf8(0, 0x1B, 0, 0x00)));
  EXPECT_EQ(0x60u, ConfigRead32(Cf8(0, 0x1B, 0, 0x84)));
  ConfigWrite32(Cf8(0, 0x1B, 0, 0x84), 0x20);  // read-only
  EXPECT_EQ(0x60u, ConfigRead32(Cf8(0, 0x1B, 0, 0x84)));
  EXPECT_EQ(0xFFFFFFFFu, ConfigRead32(Cf8(0, 0x19, 0, 0x00)));  // die 1 is not on this board

  ConfigWrite32(Cf8(0, 0x1B, 4, 0x5C), 7 << 16 | 2 << 11 | 0x10 | 1);  // instance 7 of function 2, 0x10
  EXPECT_EQ(0xFEEDFACEu, ConfigRead32(Cf8(0, 0x1B, 4, 0x98)));
  ConfigWrite32(Cf8(0, 0x1B, 4, 0x5C), 8 << 16 | 2 << 11 | 0x10 | 1);  // an instance nobody set
  EXPECT_EQ(0u, ConfigRead32(Cf8(0, 0x1B, 4, 0x98)));
  ConfigWrite32(Cf8(0, 0x1B, 4, 0x5C), 0 << 11 | 0x84);  // bit 0 clear: function 0's register itself
  EXPECT_EQ(0x60u, ConfigRead32(Cf8(0, 0x1B, 4, 0x98)));
}

TEST(ChipsetDevices, GpioControlBitsKeepWhatIsWrittenExceptThePinStatus) {
  sbsim::SimulatedBoard board(OneSocketBoard());
  auto &edges = board.machine().recorder().pins;
  ConfigWrite32(Cf8(0x60, 0, 0, 0xB8), FchGpio::kSmnBase + 5 * 4);
  CpuIoWrite32(0xCF8, Cf8(0x60, 0, 0, 0xBC));
  EXPECT_EQ(0x00010000u, CpuIoRead32(0xCFC));
  CpuIoWrite32(0xCFC, 0xFFBEFFFF);  // bit 16 written 0, bit 22 0
  EXPECT_EQ(0xFFBFFFFFu, CpuIoRead32(0xCFC));
  EXPECT_TRUE(edges.empty());
  IoWrite8(0xCFE, 0x40);  // output on, bit 16 written 0
  EXPECT_EQ(0xFF41FFFFu, board.Gpio(0, 3)->Control(5));
  EXPECT_TRUE(board.Gpio(0, 3)->Output(5));
  board.machine().AdvanceTime(1000);
  board.SetPinLevel(0, 3, 5, false);
  board.SetPinLevel(0, 3, 5, false);  // no change, no edge
  EXPECT_EQ(0x40u, IoRead8(0xCFE));
  CpuIoWrite16(0xCFE, 0xFF00);  // output off
  ASSERT_EQ(3u, edges.size());
  EXPECT_EQ(PinSignal::Output, edges[0].signal);
  EXPECT_TRUE(edges[0].level);
  EXPECT_EQ(PinSignal::Input, edges[1].signal);
  EXPECT_FALSE(edges[1].level);
  EXPECT_EQ(edges[0].time + 1000, edges[1].time);
  EXPECT_EQ(PinSignal::Output, edges[2].signal);
  EXPECT_FALSE(edges[2].level);
  EXPECT_EQ(5, edges[2].pin);
  EXPECT_EQ(3, edges[2].die);
  // SMN addresses nothing maps read all-ones.
  ConfigWrite32(Cf8(0x60, 0, 0, 0xB8), FchGpio::kSmnBase + FchGpio::kSmnLength);
  EXPECT_EQ(0xFFFFFFFFu, ConfigRead32(Cf8(0x60, 0, 0, 0xBC)));
}

}  // namespace
