// The serial debug port: the Super I/O hook, the programming of both UARTs,
// SerialPortWrite's bursts and early return, and the flow-control test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Support/BootedBoard.h"
#include "Support/DebugOutput.h"

namespace {

using sbsim::Direction;
using sbtest::In8;
using sbtest::Out8;
using sbtest::PortOp;
using sbtest::PortOps;
using sbtest::BootedBoard;
using sbtest::ImagePath;
using sbtest::MinimalBoard;
using sbtest::Probe;
using sbtest::Wire;

// Base ports of the two UARTs. The tests below expect line-status waits and data bytes to reach kA
// before kB, and the FIFO check before a burst to read kA alone.
constexpr uint16_t kA = 0x3F8;
constexpr uint16_t kB = 0x2F8;
constexpr Direction R = Direction::Read;
constexpr Direction W = Direction::Write;

std::vector<PortOp> SuperIoAccesses(BootedBoard &board) { return PortOps(board.recorder(), 0, 0x4E, 0x4F); }

// Register 0x07 selects logical device 3, then 2, and register 0x30 of each is read. The two reads
// sit at index 3 and 7 with value 0, which Expected replaces for its case, so inserting an entry
// here means moving those indexes.
const std::vector<PortOp> kActivationReads = {Out8(0x4E, 0x07), Out8(0x4F, 0x03), Out8(0x4E, 0x30), In8(0x4F, 0),
                                              Out8(0x4E, 0x07), Out8(0x4F, 0x02), Out8(0x4E, 0x30), In8(0x4F, 0)};

// Builds the whole index/data sequence of the hook: both activation reads, then, if the table is
// written, ten register pairs as twenty port writes. For each device registers 0x60 and 0x61 take
// the high and low byte of the UART base, 0x03 and 0xF8 giving 0x3F8, and 0x30 is set to 1 last,
// once the routing is in place.
std::vector<PortOp> Expected(uint8_t activation3, uint8_t activation2, bool table) {
  std::vector<PortOp> expected = kActivationReads;
  expected[3].value = activation3;
  expected[7].value = activation2;
  if (table) {
    const uint8_t pairs[][2] = {{0x07, 0x03}, {0x60, 0x03}, {0x61, 0xF8}, {0x70, 0x04}, {0x30, 0x01},
                                {0x07, 0x02}, {0x60, 0x02}, {0x61, 0xF8}, {0x70, 0x03}, {0x30, 0x01}};
    for (const auto &pair : pairs) {
      expected.push_back(Out8(0x4E, pair[0]));
      expected.push_back(Out8(0x4F, pair[1]));
    }
  }
  return expected;
}

// The activation values are what register 0x30 of devices 3 and 2 holds before the hook runs;
// tableWritten tells whether the hook should then program both devices.
struct HookCase {
  const char *name;
  uint8_t activation3;
  uint8_t activation2;
  bool tableWritten;
};

class SuperIoHook : public testing::TestWithParam<HookCase> {};

TEST_P(SuperIoHook, RoutesBothUartsUnlessOneReadsOne) {
  const HookCase &c = GetParam();
  // The callback sets the activation registers before the hook reads them. Poke leaves no trace
  // entry, so the comparison below sees the hook's own accesses only.
  BootedBoard board(MinimalBoard(), ImagePath(), [&](sbsim::SimulatedBoard &simulated) {
    simulated.debug().superIo->Poke(3, 0x30, c.activation3);
    simulated.debug().superIo->Poke(2, 0x30, c.activation2);
  });
  // The whole trace must match, so device 2 is read even when device 3 has already read 1, and one
  // active device is enough to keep the table from being written.
  EXPECT_EQ(Expected(c.activation3, c.activation2, c.tableWritten), SuperIoAccesses(board));
  // After boot a device is active if the table enabled it or bit 0 was set beforehand. With
  // activation values 1 and 0 the table is skipped, so device 3 stays active and device 2 stays
  // inactive.
  EXPECT_EQ(c.tableWritten || (c.activation3 & 1) != 0, board.debug().superIo->Active(3));
  EXPECT_EQ(c.tableWritten || (c.activation2 & 1) != 0, board.debug().superIo->Active(2));
}

// The hook compares the whole byte with 1: a value of 3 has bit 0 set but still gets the table.
INSTANTIATE_TEST_SUITE_P(Cases, SuperIoHook,
                         testing::Values(HookCase{"NeitherActive", 0, 0, true},
                                         HookCase{"Device3Active", 1, 0, false},
                                         HookCase{"Device2Active", 0, 1, false},
                                         HookCase{"ThreeCountsAsInactive", 3, 0, true}),
                         [](const testing::TestParamInfo<HookCase> &info) { return info.param.name; });

// The UART writes of one UART's programming, as the trace shows them.
std::vector<PortOp> UartWrites(BootedBoard &board, uint16_t base) {
  // Reads are dropped because the number of status or divisor reads is not under test. The range
  // base to base + 7 covers the eight registers of one UART, and index 0 starts at the beginning
  // of the recording, so boot is included.
  std::vector<PortOp> writes;
  for (const PortOp &access : PortOps(board.recorder(), 0, base, base + 7)) {
    if (access.direction == W) {
      writes.push_back(access);
    }
  }
  return writes;
}

struct BaudCase {
  uint8_t cmos6F;
  uint16_t divisor;
};

class BaudRate : public testing::TestWithParam<BaudCase> {};

// The cases fit a choice by bits 2:1 of the CMOS byte: 00, 01, 10 and 11 give divisors 1, 2, 6 and
// 12. For 0xFA those bits are 01, so the divisor is 2; for 0xF9 they are 00, so it is 1.
TEST_P(BaudRate, CmosByte6FChoosesTheDivisorOfBothUarts) {
  const BaudCase &c = GetParam();
  sbsim::Board spec = MinimalBoard();
  spec.cmos[0x6F] = c.cmos6F;
  BootedBoard board(spec);
  // Nine writes are expected on each UART. After the two latch toggles, 0x80 opens the divisor
  // latch, so that base + 1 and base take the divisor's high and low byte. Then 0x03 closes the
  // latch and sets eight data bits, FIFO control gets 0 and then 1, and modem control gets 0.
  for (uint16_t base : {kA, kB}) {
    // Reset state lcr 0x00, divisor 12: the divisor is read through the latch, then programmed.
    std::vector<PortOp> expected = {Out8(uint16_t(base + 3), 0x80), Out8(uint16_t(base + 3), 0x00),
                                    Out8(uint16_t(base + 3), 0x80), Out8(uint16_t(base + 1), uint32_t(c.divisor >> 8)),
                                    Out8(base, uint32_t(c.divisor & 0xFF)),        Out8(uint16_t(base + 3), 0x03),
                                    Out8(uint16_t(base + 2), 0x00),       Out8(uint16_t(base + 2), 0x01),
                                    Out8(uint16_t(base + 4), 0x00)};
    EXPECT_EQ(expected, UartWrites(board, base)) << std::hex << base;
  }
  EXPECT_EQ(c.divisor, board.debug().uartA->Divisor());
  EXPECT_EQ(c.divisor, board.debug().uartB->Divisor());
  EXPECT_EQ(0x03, board.debug().uartB->Lcr());
  EXPECT_TRUE(board.debug().uartB->FifoEnabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, BaudRate,
                         testing::Values(BaudCase{0x00, 1}, BaudCase{0x02, 2}, BaudCase{0x04, 6}, BaudCase{0x06, 12},
                                         BaudCase{0xFA, 2}, BaudCase{0xF9, 1}),
                         [](const testing::TestParamInfo<BaudCase> &info) {
                           char name[32];
                           // The name holds the CMOS byte as well as the divisor because divisors
                           // 1 and 2 each occur twice and gtest needs unique names. Byte 0xFA
                           // gives "CmosFADivisor2".
                           std::snprintf(name, sizeof name, "Cmos%02XDivisor%u", info.param.cmos6F, info.param.divisor);
                           return std::string(name);
                         });

struct ProgrammedCase {
  const char *name;
  sbsim::UartReset reset;
  bool reprogrammed;
};

class AlreadyProgrammed : public testing::TestWithParam<ProgrammedCase> {};

// The UART at kA starts with a given line control and divisor, and is reprogrammed only if one of
// them differs from the wanted setting. The FIFO state does not count: the matching cases have
// FIFOs off and are still left alone.
TEST_P(AlreadyProgrammed, SkipsAllButTheLatchToggles) {
  const ProgrammedCase &c = GetParam();
  sbsim::Board spec = MinimalBoard();
  spec.uarts[kA] = c.reset;
  BootedBoard board(spec);
  std::vector<PortOp> writes = UartWrites(board, kA);
  uint32_t lcr = c.reset.lcr;
  // The divisor can be read only with bit 7 of line control set, so even a matching UART sees that
  // bit set and then the old value put back: 0x43 gives 0xC3, then 0x43.
  std::vector<PortOp> toggles = {Out8(kA + 3, lcr | 0x80), Out8(kA + 3, lcr)};
  if (c.reprogrammed) {
    // Two toggles and the seven programming writes listed in the baud rate test.
    ASSERT_EQ(9u, writes.size());
    EXPECT_EQ(toggles, std::vector<PortOp>(writes.begin(), writes.begin() + 2));
  } else {
    EXPECT_EQ(toggles, writes);
  }
  // Divisor 1 is the result on both paths: kept where it was already set, or programmed over the 2
  // of OtherDivisor.
  EXPECT_EQ(1, board.debug().uartA->Divisor());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlreadyProgrammed,
    testing::Values(ProgrammedCase{"Matching", {.lcr = 0x03, .divisor = 1, .fifo = false}, false},
                    // bits 6-7 are not compared
                    ProgrammedCase{"MatchingWithBreakBit", {.lcr = 0x43, .divisor = 1, .fifo = false}, false},
                    ProgrammedCase{"OtherDivisor", {.lcr = 0x03, .divisor = 2, .fifo = true}, true},
                    ProgrammedCase{"OtherFrame", {.lcr = 0x07, .divisor = 1, .fifo = true}, true}),
    [](const testing::TestParamInfo<ProgrammedCase> &info) { return info.param.name; });

// Requires a call that runs to its end, since the optional is dereferenced unchecked. Tests in
// which the watchdog stops the call use board.Call directly and look at the optional.
UINTN Write(BootedBoard &board, const std::string &text) {
  const auto *bytes = reinterpret_cast<const UINT8 *>(text.data());
  return *board.Call([&] { return Probe(board).SerialPortWrite(bytes, text.size()); });
}

// The UART accesses of a write: which ports, in what order.
struct Burst {
  size_t bytes;  // THR writes to each UART
};

// Splits a trace into bursts: each read of kA + 2, the FIFO check, opens one, and each write to kA
// adds a byte to it. A burst of 0 bytes is thus a check after which nothing was sent. The index
// must lie before the first such read and after the UART programming, because back() needs an
// entry and divisor writes also go to kA.
std::vector<Burst> Bursts(BootedBoard &board, size_t from) {
  std::vector<Burst> bursts;
  for (const PortOp &access : PortOps(board.recorder(), from, 0x2F8, 0x3FF)) {
    if (access.port == kA + 2 && access.direction == R) {
      bursts.push_back({0});
    } else if (access.port == kA && access.direction == W) {
      bursts.back().bytes++;
    }
  }
  return bursts;
}

TEST(SerialPortWrite, SendsEveryByteToBothUartsInBurstsOfSixteen) {
  BootedBoard board(MinimalBoard(), ImagePath("DebugProbe.so"));
  // Taken after boot, so the accesses that programmed the UARTs stay out of the trace.
  size_t from = board.recorder().ports.size();
  std::string text = "twenty bytes of text";
  EXPECT_EQ(20u, Write(board, text));
  std::vector<Burst> bursts = Bursts(board, from);
  ASSERT_EQ(2u, bursts.size());
  EXPECT_EQ(16u, bursts[0].bytes);
  EXPECT_EQ(4u, bursts[1].bytes);
  // Each burst: the IIR check, a TEMT wait on 0x3F8 then 0x2F8, then each byte to 0x3F8 then 0x2F8.
  std::vector<PortOp> trace = PortOps(board.recorder(), from, 0x2F8, 0x3FF);
  // The shortest possible trace has five entries: the FIFO check, one status read from each UART
  // and the first byte written to each.
  ASSERT_GE(trace.size(), 5u);
  // Bits 7:6 of 0xC1 report FIFOs on, and bit 0 reports no interrupt pending.
  EXPECT_EQ(In8(kA + 2, 0xC1), trace[0]);
  EXPECT_EQ(kA + 5, trace[1].port);
  size_t first = 1;
  // The number of polls depends on timing, so they are skipped rather than counted.
  while (trace[first].port == kA + 5) {
    first++;
  }
  EXPECT_EQ(kB + 5, trace[first].port);
  while (trace[first].port == kB + 5) {
    first++;
  }
  EXPECT_EQ(Out8(kA, 't'), trace[first]);
  EXPECT_EQ(Out8(kB, 't'), trace[first + 1]);
  EXPECT_EQ(text, Wire(board, kA));
  EXPECT_EQ(text, Wire(board, kB));
  EXPECT_EQ(0u, board.recorder().uarts[kA].lostBytes);
}

// Before each burst the whole transmitter is empty (LSR bit 6), not just the
// holding register (bit 5): the next burst's first byte is written only once
// the last byte of the one before has left the line.
TEST(SerialPortWrite, EachBurstBeginsOnceTheLastByteOfTheOneBeforeHasLeftTheLine) {
  BootedBoard board(MinimalBoard(), ImagePath("DebugProbe.so"));
  size_t from = board.recorder().ports.size();
  ASSERT_EQ(20u, Write(board, "twenty bytes of text"));
  std::vector<sbsim::PortAccess> dataWrites;
  // PortEntries is used here because the comparisons below need the time of each access.
  for (const sbsim::PortAccess &access : sbtest::PortEntries(board.recorder(), from, kA, kA)) {
    if (access.direction == W) dataWrites.push_back(access);
  }
  Wire(board, kA);  // let the line drain
  const std::vector<sbsim::WireByte> &wire = board.recorder().uarts[kA].wire;
  ASSERT_EQ(20u, dataWrites.size());
  ASSERT_GE(wire.size(), 20u);
  // Counted from the end, so bytes sent before this write do not shift the index: of the last 20,
  // offset 15 is the sixteenth byte, the last of the first burst.
  const sbsim::WireByte &lastOfFirstBurst = wire[wire.size() - 20 + 15];
  // The wire time is the start of a frame, so adding the frame length gives the moment the byte
  // has left. Index 16 is the seventeenth byte, the first of the second burst.
  EXPECT_GE(dataWrites[16].time, lastOfFirstBurst.time + lastOfFirstBurst.frameNs);
  // Within a burst the bytes follow one another into the FIFO at once.
  EXPECT_LT(dataWrites[15].time, wire[wire.size() - 20 + 1].time);
}

// A build without FIFOs sends one byte a burst, but only while the UART at the
// discovered base has its FIFOs on: here 0x3F8 was set up before and is left alone.
TEST(SerialPortWrite, ANoFifoBuildSendsByteByByteWhileTheFirstUartKeepsItsFifos) {
  sbsim::Board spec = MinimalBoard();
  // This state already matches what the build would program, so the UART is skipped and keeps its
  // FIFOs, while the one at kB is programmed with them off.
  spec.uarts[kA] = {.lcr = 0x03, .divisor = 1, .fifo = true};
  BootedBoard board(spec, ImagePath("DebugProbeNoFifo.so"));
  EXPECT_TRUE(board.debug().uartA->FifoEnabled());
  EXPECT_FALSE(board.debug().uartB->FifoEnabled());
  size_t from = board.recorder().ports.size();
  EXPECT_EQ(3u, Write(board, "abc"));
  std::vector<Burst> bursts = Bursts(board, from);
  ASSERT_EQ(3u, bursts.size());
  for (const Burst &burst : bursts) {
    EXPECT_EQ(1u, burst.bytes);
  }
  EXPECT_EQ("abc", Wire(board, kB));
  EXPECT_EQ(0u, board.recorder().uarts[kB].lostBytes);

  // Both UARTs programmed by this build have their FIFOs off: nothing goes out.
  BootedBoard plain(MinimalBoard(), ImagePath("DebugProbeNoFifo.so"));
  size_t start = plain.recorder().ports.size();
  // The check at kA now finds the FIFOs off, so the call gives up before the first byte and
  // returns 0, leaving a single burst of 0 bytes.
  EXPECT_EQ(0u, Write(plain, "abc"));
  EXPECT_EQ(0u, Bursts(plain, start).at(0).bytes);
  EXPECT_EQ("", Wire(plain, kA));
}

TEST(SerialPortWrite, ZeroBytesOnlyWaitsForBothTransmittersToDrain) {
  BootedBoard board(MinimalBoard(), ImagePath("DebugProbe.so"));
  Write(board, "0123456789");
  // The later of the two idle times, because the call has to wait for both UARTs.
  sbsim::TimeNs drained = std::max(board.debug().uartA->IdleAt(), board.debug().uartB->IdleAt());
  size_t from = board.recorder().ports.size();
  EXPECT_EQ(0u, Write(board, ""));
  std::vector<PortOp> trace = PortOps(board.recorder(), from, 0, 0xFFFF);
  ASSERT_FALSE(trace.empty());
  for (const PortOp &access : trace) {
    EXPECT_TRUE(access.direction == R && (access.port == kA + 5 || access.port == kB + 5)) << access;
  }
  // The UART at kB is waited for second, so the last read is from its line status, with bits 5 and
  // 6 set: holding register and transmitter both empty.
  EXPECT_EQ(kB + 5, trace.back().port);
  EXPECT_EQ(0x60u, trace.back().value & 0x60);
  // It returned only once the last of the ten bytes had left.
  EXPECT_GE(board.machine().clock().Now(), drained);
  EXPECT_EQ("0123456789", board.debug().uartB->Text());
}

TEST(SerialPortWrite, ANullBufferSendsNothing) {
  BootedBoard board(MinimalBoard(), ImagePath("DebugProbe.so"));
  size_t from = board.recorder().ports.size();
  EXPECT_EQ(std::optional<UINTN>(0), board.Call([&] { return Probe(board).SerialPortWrite(nullptr, 5); }));
  // The length of 5 is ignored and no port is touched, not even for the status wait that a
  // zero-length write makes.
  EXPECT_EQ(from, board.recorder().ports.size());
}

TEST(SerialPortWrite, FifosFoundOffBeforeTheSecondBurstDropTheRestAndReturnZero) {
  BootedBoard board(MinimalBoard(), ImagePath("DebugProbe.so"));
  // After 16 bytes the FIFO check of the second burst fails. The return value is then 0, not 16,
  // although the first burst has gone out on both UARTs.
  board.debug().uartA->TurnFifosOffAfter(16);
  size_t from = board.recorder().ports.size();
  EXPECT_EQ(0u, Write(board, "abcdefghijklmnopqrst"));
  std::vector<Burst> bursts = Bursts(board, from);
  ASSERT_EQ(2u, bursts.size());
  EXPECT_EQ(16u, bursts[0].bytes);
  EXPECT_EQ(0u, bursts[1].bytes);
  EXPECT_EQ("abcdefghijklmnop", Wire(board, kB));
}

// Another agent slows the first UART to its slowest rate (divisor 0: some six
// seconds a frame): the next burst waits for its transmitter to empty until the
// watchdog stops the call, and the fault names the line-status port polled.
TEST(SerialPortWrite, ATransmitterThatNeverEmptiesIsStoppedByTheWatchdog) {
  sbsim::Board spec = MinimalBoard();
  spec.watchdogNs = 50 * sbsim::kNsPerMs;
  BootedBoard board(spec, ImagePath("DebugProbe.so"));
  sbsim::Machine &machine = board.machine();
  // Line control 0x83 opens the divisor latch, so the next two writes set the divisor's low and
  // high byte instead of sending data; 0x03 closes it again.
  machine.PortWrite(kA + 3, 8, 0x83);
  machine.PortWrite(kA + 0, 8, 0x00);
  machine.PortWrite(kA + 1, 8, 0x00);
  machine.PortWrite(kA + 3, 8, 0x03);
  const auto *bytes = reinterpret_cast<const UINT8 *>("twenty bytes of text");
  // A call stopped by the watchdog yields an empty optional. The limit of 50 ms is far below the
  // length of one frame at this rate.
  EXPECT_FALSE(board.Call([&] { return Probe(board).SerialPortWrite(bytes, 20); }).has_value());
  ASSERT_EQ(1u, board.recorder().faults.size());
  EXPECT_NE(std::string::npos, board.recorder().faults[0].text.find("polling port 0x3FD"))
      << board.recorder().faults[0].text;
}

// The modem lines are the levels each UART presents, in the order CTS then DSR, first for kA and
// then for kB. A case with sends false must end in the watchdog.
struct FlowCase {
  const char *name;
  const char *image;
  bool ctsA, dsrA, ctsB, dsrB;
  bool sends;
};

class FlowControl : public testing::TestWithParam<FlowCase> {};

// A byte goes out once either UART passes the transmit-ready test.
TEST_P(FlowControl, TransmitReadyReadsModemStatus) {
  const FlowCase &c = GetParam();
  sbsim::Board spec = MinimalBoard();
  spec.watchdogNs = 50 * sbsim::kNsPerMs;
  spec.uarts[kA] = {.cts = c.ctsA, .dsr = c.dsrA};
  spec.uarts[kB] = {.cts = c.ctsB, .dsr = c.dsrB};
  BootedBoard board(spec, ImagePath(c.image));
  const auto *bytes = reinterpret_cast<const UINT8 *>("ok");
  std::optional<UINTN> sent = board.Call([&] { return Probe(board).SerialPortWrite(bytes, 2); });
  if (c.sends) {
    EXPECT_EQ(std::optional<UINTN>(2), sent);
    // The bytes go to both UARTs whichever one was ready: in CableDetectBoth only kB has its lines
    // up, yet kA sends "ok" too.
    EXPECT_EQ("ok", Wire(board, kA));
  } else {
    EXPECT_FALSE(sent.has_value());  // spins on modem status until the watchdog
    ASSERT_FALSE(board.recorder().faults.empty());
    // Modem status is at base + 6, 0x3FE or 0x2FE, and "FE" matches either, since the wait polls
    // both.
    EXPECT_NE(std::string::npos, board.recorder().faults.back().text.find("FE"));  // MSR of either UART
    EXPECT_EQ("", Wire(board, kA));
  }
}

// With flow control a UART is held back only by DSR up and CTS down; with neither line up it may
// send. The cable-detect build wants both lines up on the same UART, so CTS alone on each is not
// enough. DebugProbe.so sends whatever the lines are.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlowControl,
    testing::Values(FlowCase{"DsrWithoutCtsOnBoth", "DebugProbeFlowControl.so", false, true, false, true, false},
                    FlowCase{"DsrWithoutCtsOnOne", "DebugProbeFlowControl.so", false, true, true, true, true},
                    FlowCase{"NeitherLine", "DebugProbeFlowControl.so", false, false, false, false, true},
                    FlowCase{"CableDetectNeedsBoth", "DebugProbeCableDetect.so", true, false, true, false, false},
                    FlowCase{"CableDetectBoth", "DebugProbeCableDetect.so", false, false, true, true, true},
                    FlowCase{"FlowControlOff", "DebugProbe.so", false, true, false, true, true}),
    [](const testing::TestParamInfo<FlowCase> &info) { return info.param.name; });

}  // namespace
