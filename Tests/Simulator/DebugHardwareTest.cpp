// The debug output's simulated hardware: CMOS, Super I/O routing, the 16550
// transmitter in virtual time, the diagnostic port, the HOB list and the
// release of a halted processor.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <cstring>

#include "Board/SimulatedBoard.h"
#include <Library/BaseLib.h>

namespace {

using sbsim::Board;
using sbsim::kNsPerUs;
using sbsim::SimulatedBoard;
using sbsim::Uart16550;

constexpr uint16_t kA = 0x3F8;
constexpr uint16_t kB = 0x2F8;

Board ActiveUarts(sbsim::UartReset reset = {}) {
  Board board;
  board.uart3Active = true;
  board.uart2Active = true;
  board.uarts[kA] = reset;
  board.uarts[kB] = reset;
  return board;
}

TEST(Cmos, TheIndexDropsTheNmiBitAndTheBoardSetsTheInitialBytes) {
  Board board;
  board.cmos = {{0x6F, 0x06}, {0x7D, 0x80}};
  SimulatedBoard simulated(board);
  IoWrite8(0x70, 0x80 | 0x6F);
  EXPECT_EQ(0x06, IoRead8(0x71));
  EXPECT_TRUE(simulated.debug().cmos->NmiMasked());
  IoWrite8(0x70, 0x7D);
  EXPECT_EQ(0x80, IoRead8(0x71));
  EXPECT_FALSE(simulated.debug().cmos->NmiMasked());
  IoWrite8(0x70, 0x10);
  IoWrite8(0x71, 0x5A);
  EXPECT_EQ(0x5A, simulated.debug().cmos->Byte(0x10));
  EXPECT_EQ(0xFF, IoRead8(0x70));  // the index register is write-only
}

TEST(SuperIo, AUartAnswersOnlyWhileActiveAndFollowsItsProgrammedBase) {
  SimulatedBoard simulated(Board{});
  // Inactive at reset: nothing decodes 0x3F8.
  EXPECT_EQ(0xFF, IoRead8(kA + 3));
  auto configure = [](uint8_t index, uint8_t value) {
    IoWrite8(0x4E, index);
    IoWrite8(0x4F, value);
  };
  configure(0x07, 0x03);
  configure(0x30, 0x01);
  IoWrite8(kA + 7, 0x5A);  // scratch register
  EXPECT_EQ(0x5A, IoRead8(kA + 7));
  configure(0x60, 0x03);
  configure(0x61, 0xE8);
  EXPECT_EQ(0xFF, IoRead8(kA + 7));
  EXPECT_EQ(0x5A, IoRead8(0x3E8 + 7));
  configure(0x30, 0x00);
  EXPECT_EQ(0xFF, IoRead8(0x3E8 + 7));
  // Logical device 2 is untouched by all this and still inactive.
  EXPECT_FALSE(simulated.debug().superIo->Active(2));
  EXPECT_EQ(0x02F8, simulated.debug().superIo->Base(2));
  IoWrite8(0x4E, 0x70);
  EXPECT_EQ(0x04, IoRead8(0x4F));  // device 3's interrupt line as set at reset
}

TEST(Uart, DivisorLatchAndFifoStateShowInTheirRegisters) {
  SimulatedBoard simulated(ActiveUarts({.lcr = 0x03, .divisor = 0x0C, .fifo = false}));
  EXPECT_EQ(0x01, IoRead8(kA + 2));  // FIFOs off, no interrupt pending
  IoWrite8(kA + 3, 0x83);
  EXPECT_EQ(0x0C, IoRead8(kA + 0));
  EXPECT_EQ(0x00, IoRead8(kA + 1));
  IoWrite8(kA + 1, 0x01);
  IoWrite8(kA + 0, 0x80);
  IoWrite8(kA + 3, 0x03);
  EXPECT_EQ(0x0180, simulated.debug().uartA->Divisor());
  IoWrite8(kA + 2, 0x21);  // FIFO enable; bit 5 is not implemented on this part
  EXPECT_EQ(0xC1, IoRead8(kA + 2));
  EXPECT_EQ(0x60, IoRead8(kA + 5));
  EXPECT_EQ(0x30, IoRead8(kA + 6));  // CTS and DSR from the board
}

// One frame: start bit, data bits, parity, stop bits, at divisor / 115200 s a bit.
struct FrameCase {
  uint8_t lcr;
  uint16_t divisor;
  sbsim::TimeNs frameNs;
};

class UartFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(UartFrame, BytesGoOutBackToBackAtTheFrameTime) {
  const FrameCase &c = GetParam();
  SimulatedBoard simulated(ActiveUarts({.lcr = c.lcr, .divisor = c.divisor, .fifo = true}));
  sbsim::TimeNs start = simulated.machine().clock().Now();
  for (uint8_t byte : {'a', 'b', 'c'}) {
    IoWrite8(kA, byte);
  }
  simulated.debug().DrainUarts(simulated.machine());
  const auto &wire = simulated.machine().recorder().uarts[kA].wire;
  ASSERT_EQ(3u, wire.size());
  EXPECT_EQ(start + 1 * kNsPerUs, wire[0].time);  // the write itself costs one port access
  EXPECT_EQ(c.frameNs, wire[1].time - wire[0].time);
  EXPECT_EQ(c.frameNs, wire[2].time - wire[1].time);
  EXPECT_EQ("abc", simulated.debug().uartA->Text());
  EXPECT_TRUE(simulated.machine().recorder().uarts[kB].wire.empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, UartFrame,
                         testing::Values(FrameCase{0x03, 1, 86805},        // 8N1, 115200
                                         FrameCase{0x03, 12, 1041666},     // 8N1, 9600
                                         FrameCase{0x1F, 1, 104166},       // 8E2
                                         FrameCase{0x04, 2, 130208}),      // 5N1.5, 57600
                         [](const testing::TestParamInfo<FrameCase> &info) {
                           char name[32];
                           std::snprintf(name, sizeof name, "Lcr%02XDivisor%u", info.param.lcr, info.param.divisor);
                           return std::string(name);
                         });

TEST(Uart, TheFifoHoldsSixteenBytesBehindTheShiftRegisterAndAFullFifoLosesBytes) {
  SimulatedBoard simulated(ActiveUarts({.lcr = 0x03, .divisor = 1, .fifo = true}));
  for (int i = 0; i < 17; i++) {
    IoWrite8(kA, static_cast<uint8_t>('A' + i));
  }
  EXPECT_EQ(0x00, IoRead8(kA + 5) & 0x60);  // FIFO full: neither THRE nor TEMT
  IoWrite8(kA, '!');                         // no room: lost
  EXPECT_EQ(1u, simulated.machine().recorder().uarts[kA].lostBytes);
  // THRE comes back once the last byte has moved into the shift register, TEMT a frame later.
  Uart16550 &uart = *simulated.debug().uartA;
  sbsim::TimeNs idle = uart.IdleAt();
  simulated.machine().AdvanceTime(idle - uart.FrameNs() - simulated.machine().clock().Now());
  EXPECT_EQ(0x20, IoRead8(kA + 5) & 0x60);
  simulated.machine().AdvanceTime(uart.FrameNs());
  EXPECT_EQ(0x60, IoRead8(kA + 5) & 0x60);
  EXPECT_EQ("ABCDEFGHIJKLMNOPQ", uart.Text());
}

TEST(Uart, WithFifosOffANewByteOverwritesTheOneWaitingInTheHoldingRegister) {
  SimulatedBoard simulated(ActiveUarts({.lcr = 0x03, .divisor = 1, .fifo = false}));
  IoWrite8(kA, '1');  // straight into the shift register
  EXPECT_EQ(0x20, IoRead8(kA + 5) & 0x60);
  IoWrite8(kA, '2');  // the holding register
  EXPECT_EQ(0x00, IoRead8(kA + 5) & 0x60);
  IoWrite8(kA, '3');  // replaces '2'
  EXPECT_EQ(1u, simulated.machine().recorder().uarts[kA].lostBytes);
  simulated.debug().DrainUarts(simulated.machine());
  EXPECT_EQ("13", simulated.debug().uartA->Text());
}

// FCR bit 0 clear turns both FIFOs off and empties them, and no other bit of the
// write takes effect; with bit 0 set the trigger level is kept and the reset
// bits act once.
TEST(Uart, FifoControlWithBitZeroClearOnlyDisablesAndEmptiesTheFifos) {
  struct Case {
    const char *name;
    bool fifoAtReset;
    uint8_t fcr;
    uint8_t fcrAfter;
    uint8_t iirFifoBits;
    std::string text;
  };
  const Case cases[] = {
      {"FIFOs on, written 0xC6", true, 0xC6, 0x00, 0x00, "x"},
      {"FIFOs on, written 0x00", true, 0x00, 0x00, 0x00, "x"},
      {"FIFOs off, written 0x06", false, 0x06, 0x00, 0x00, "xz"},
      {"FIFOs off, written 0xC0", false, 0xC0, 0x00, 0x00, "xz"},
      {"FIFOs on, written 0xC5", true, 0xC5, 0xC1, 0xC0, "x"},
      {"FIFOs on, written 0xC1", true, 0xC1, 0xC1, 0xC0, "xyz"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedBoard simulated(ActiveUarts({.lcr = 0x03, .divisor = 1, .fifo = c.fifoAtReset}));
    for (uint8_t byte : {'x', 'y', 'z'}) {
      IoWrite8(kA, byte);
    }
    IoWrite8(kA + 2, c.fcr);
    Uart16550 &uart = *simulated.debug().uartA;
    EXPECT_EQ(c.fcrAfter, uart.Fcr());
    EXPECT_EQ(c.iirFifoBits, IoRead8(kA + 2) & 0xC0);
    simulated.debug().DrainUarts(simulated.machine());
    EXPECT_EQ(c.text, uart.Text());
  }
}

TEST(Uart, ResettingTheTransmitFifoDropsWhatIsQueuedAndLoopbackKeepsTheLineQuiet) {
  SimulatedBoard simulated(ActiveUarts({.lcr = 0x03, .divisor = 1, .fifo = true}));
  for (uint8_t byte : {'x', 'y', 'z'}) {
    IoWrite8(kA, byte);
  }
  IoWrite8(kA + 2, 0x05);  // clear the transmit FIFO, FIFOs stay on
  IoWrite8(kA + 4, 0x13);  // loopback with RTS and DTR
  EXPECT_EQ(0x30, IoRead8(kA + 6) & 0xF0);
  IoWrite8(kA + 4, 0x1C);  // loopback with OUT1 and OUT2: RI and DCD
  EXPECT_EQ(0xC0, IoRead8(kA + 6) & 0xF0);
  IoWrite8(kA, 'w');
  simulated.debug().DrainUarts(simulated.machine());
  EXPECT_EQ("x", simulated.debug().uartA->Text());
}

TEST(Uart, TheThreInterruptRisesWhenTheHoldingRegisterEmptiesAndIirClearsIt) {
  SimulatedBoard simulated(ActiveUarts({.lcr = 0x03, .divisor = 1, .fifo = true}));
  IoWrite8(kA + 1, 0x02);
  EXPECT_EQ(0xC2, IoRead8(kA + 2));
  EXPECT_EQ(0xC1, IoRead8(kA + 2));
  IoWrite8(kA, 'a');
  IoWrite8(kA, 'b');  // queued behind 'a'
  EXPECT_EQ(0xC1, IoRead8(kA + 2));
  simulated.machine().AdvanceTime(simulated.debug().uartA->FrameNs());
  EXPECT_EQ(0xC2, IoRead8(kA + 2));
}

TEST(DiagnosticPort, EveryThirtyTwoBitWriteIsRecorded) {
  SimulatedBoard simulated(Board{});
  CpuIoWrite32(0xE8, 0x4C6F6F70);
  IoWrite8(0xE8, 0x12);
  CpuIoWrite32(0xE8, 0x4C456E64);
  const auto &codes = simulated.machine().recorder().postCodes;
  ASSERT_EQ(2u, codes.size());
  EXPECT_EQ(0x4C6F6F70u, codes[0].value);
  EXPECT_EQ(0x4C456E64u, codes[1].value);
  EXPECT_LT(codes[0].time, codes[1].time);
}

const uint8_t *ListedHobList(sbsim::Machine &machine) {
  const EFI_SYSTEM_TABLE *table = machine.systemTable();
  for (UINTN i = 0; i < table->NumberOfTableEntries; i++) {
    if (std::memcmp(&table->ConfigurationTable[i].VendorGuid, &gEfiHobListGuid, sizeof(EFI_GUID)) == 0) {
      return static_cast<const uint8_t *>(table->ConfigurationTable[i].VendorTable);
    }
  }
  return nullptr;
}

TEST(HobList, TheBoardsListSitsInPoolUnderTheHobListGuidAndEndsWithTheEndHob) {
  Board board;
  board.debugLevelHob = 0x80000040;
  SimulatedBoard simulated(board);
  const uint8_t *list = ListedHobList(simulated.machine());
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(1u, simulated.machine().pool().Live().count(list));
  // Walk it: handoff first, the level HOB somewhere, the end HOB last.
  const uint8_t *hob = list;
  EXPECT_EQ(EFI_HOB_TYPE_HANDOFF, hob[0] | hob[1] << 8);
  std::optional<uint32_t> level;
  for (int guard = 0; guard < 16 && (hob[0] | hob[1] << 8) != EFI_HOB_TYPE_END_OF_HOB_LIST; guard++) {
    uint16_t length = static_cast<uint16_t>(hob[2] | hob[3] << 8);
    EXPECT_EQ(0, length % 8);
    if ((hob[0] | hob[1] << 8) == EFI_HOB_TYPE_GUID_EXTENSION &&
        std::memcmp(hob + 8, &sbsim::kDebugLevelHobGuid, 16) == 0) {
      std::memcpy(&level.emplace(), hob + 24, 4);
    }
    hob += length;
  }
  EXPECT_EQ(EFI_HOB_TYPE_END_OF_HOB_LIST, hob[0] | hob[1] << 8);
  EXPECT_EQ(std::optional<uint32_t>(0x80000040), level);

  // Bytes handed in replace the list exactly; withdrawn, it is no longer listed.
  std::vector<uint8_t> bytes = {0xFF, 0xFF, 0x00, 0x00};
  simulated.debug().hobList->SetBytes(bytes);
  ASSERT_NE(nullptr, ListedHobList(simulated.machine()));
  EXPECT_EQ(0, std::memcmp(bytes.data(), ListedHobList(simulated.machine()), bytes.size()));
  EXPECT_EQ(1u, simulated.machine().systemTable()->NumberOfTableEntries);
  simulated.debug().hobList->Withdraw();
  EXPECT_EQ(nullptr, ListedHobList(simulated.machine()));
}

// The halt loop as the image runs it; returns the released variable.
UINT64 HaltUntilReleased() {
  volatile UINT64 index = 0;
  CpuSpinWhileZero(&index);
  return index;
}

TEST(Halt, TheMachineReleasesAHaltAsADebuggerWouldAndOtherwiseTheWatchdogStopsIt) {
  sbsim::MachineOptions options;
  options.watchdogNs = 2 * sbsim::kNsPerMs;
  sbsim::Machine machine(options);
  machine.ReleaseHaltsAfter(250 * kNsPerUs);
  sbsim::TimeNs start = machine.clock().Now();
  EXPECT_EQ(std::optional<UINT64>(1), machine.Call(HaltUntilReleased));
  EXPECT_EQ(start + 250 * kNsPerUs, machine.clock().Now());

  machine.ReleaseHaltsAfter(std::nullopt);
  EXPECT_FALSE(machine.Call(HaltUntilReleased).has_value());
  ASSERT_EQ(1u, machine.recorder().faults.size());
}

}  // namespace
