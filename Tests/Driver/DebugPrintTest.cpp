// Debug statements, assertions and the halt, as seen on the two UARTs, on the
// diagnostic port and in the breakpoint count.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "HostImage/HostImage.h"
#include "Support/BootedBoard.h"
#include "Support/DebugOutput.h"
#include <Protocol/DebugMask.h>

namespace {

using sbtest::BootedBoard;
using sbtest::ImagePath;
using sbtest::MinimalBoard;
using sbtest::Probe;
using sbtest::Wire;

// I/O base addresses of the two UARTs. Offset 5 from a base is the line status register on a
// 16550-compatible part, which the empty-text test below relies on.
constexpr uint16_t kA = 0x3F8;
constexpr uint16_t kB = 0x2F8;

// A board whose CMOS sets the current level.
BootedBoard AtLevel(uint32_t level, const char *image = "DebugProbe.so") {
  sbsim::Board spec = MinimalBoard();
  // The level is stored low byte first from index 0x7A to 0x7D. For 0x80000040 the four bytes are
  // 0x40, 0x00, 0x00 and 0x80.
  for (uint8_t byte = 0; byte < 4; byte++) {
    spec.cmos[static_cast<uint8_t>(0x7A + byte)] = static_cast<uint8_t>(level >> (8 * byte));
  }
  return BootedBoard(spec, ImagePath(image));
}

// Both UARTs carry the same text; returns it.
std::string Text(BootedBoard &board) {
  // The result covers everything sent since the board started, including start-up text. Tests that
  // expect such text note the size first and compare only what follows it. A mismatch between the
  // UARTs fails the test but does not stop it, and the first UART's text is still returned.
  std::string a = Wire(board, kA);
  EXPECT_EQ(a, Wire(board, kB));
  return a;
}

// One pairing of the board's current level with a statement's own level bits, and whether the two
// together let the text out.
struct FilterCase {
  uint32_t current;
  UINTN message;
  bool printed;
};

class LevelFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(LevelFilter, PrintsWhenTheLevelAllows) {
  const FilterCase &c = GetParam();
  BootedBoard board = AtLevel(c.current);
  // Counted before the first Text() call, so the equality check below holds only as long as
  // reading back the wire records no port access of its own.
  size_t before = board.recorder().ports.size();
  size_t bootText = Text(board).size();  // what the driver's start-up printed
  board.Call([&] { Probe(board).DebugStatement(c.message, "message\n"); });
  EXPECT_EQ(c.printed ? "message\n" : "", Text(board).substr(bootText));
  if (!c.printed) {
    EXPECT_EQ(before, board.recorder().ports.size());  // no port access at all
  }
}

// A statement goes out when its bits overlap the current level: 0x80000040 and 0x80000000 share
// bit 31 and print, while 0x80000000 and 0x40 share nothing and stay silent.
INSTANTIATE_TEST_SUITE_P(Cases, LevelFilter,
                         testing::Values(FilterCase{0x80000000, 0x40, false}, FilterCase{0x80000000, 0x80000000, true},
                                         FilterCase{0x40, 0x40, true}, FilterCase{0x80000040, 0x80000000, true},
                                         FilterCase{0, 0x80000000, false},
                                         // beyond the print-level mask's 32 bits
                                         FilterCase{0xFFFFFFFF, 0x100000000ull, false}),
                         [](const testing::TestParamInfo<FilterCase> &info) {
                           // The longest name takes 5 + 8 + 7 + 16 characters and a terminator, 37
                           // bytes, so nothing is cut. Distinct value pairs give distinct names,
                           // such as Level80000000Message40, which gtest requires within a suite.
                           char name[48];
                           std::snprintf(name, sizeof name, "Level%XMessage%llX", info.param.current,
                                         static_cast<unsigned long long>(info.param.message));
                           return std::string(name);
                         });

// A level set through the debug-mask protocol decides at once, in both directions.
TEST(DebugLevelFilter, StatementsFollowSetDebugMask) {
  struct MaskCase {
    UINTN mask;
    const char *printed;
  };
  // All the masks are applied to this one board in turn, so each case starts from the level the
  // previous one left, and the text is measured afresh for each.
  BootedBoard board = AtLevel(0x80000000);
  const EFI_GUID maskGuid = EFI_DEBUG_MASK_PROTOCOL_GUID;
  auto *protocol = static_cast<EFI_DEBUG_MASK_PROTOCOL *>(board.machine().boot().Find(maskGuid));
  ASSERT_NE(nullptr, protocol);
  for (const MaskCase &c : {MaskCase{0x40, "info\n"}, MaskCase{0, ""}, MaskCase{0x80000040, "info\nerror\n"},
                            MaskCase{0x80000000, "error\n"}}) {
    SCOPED_TRACE(c.mask);
    size_t before = Text(board).size();
    board.Call([&] {
      protocol->SetDebugMask(protocol, c.mask);
      Probe(board).DebugStatement(0x40, "info\n");
      Probe(board).DebugStatement(0x80000000, "error\n");
    });
    EXPECT_EQ(c.printed, Text(board).substr(before));
  }
}

// Until the level settles, statements print nothing while assertion lines go
// out: before the constructor has run (the fixed level, 0), and after one that
// ran above TPL_CALLBACK and so left the level open (still 0).
TEST(DebugLevelFilter, BeforeTheLevelSettlesStatementsAreSilentAndAssertionLinesGoOut) {
  const std::string assertion = "ASSERT Early\\Source(5): FALSE\n";
  auto statementAndAssertion = [](const DebugProbe &probe) {
    // With all 32 low bits set, this statement overlaps every nonzero 32-bit level, so its silence
    // shows that the level is still 0.
    probe.DebugStatement(0xFFFFFFFF, "statement\n");
    probe.DebugAssert("Early\\Source", 5, "FALSE");
  };

  // UARTs already programmed, so that what is written before the serial step shows.
  sbsim::Board spec = MinimalBoard();
  // This is the level the driver finds once it reads the CMOS. It also matches the 0x40 statement
  // at the end of the test.
  spec.cmos[0x7A] = 0x40;
  spec.uart3Active = spec.uart2Active = true;
  spec.uarts[kA] = spec.uarts[kB] = {.lcr = 0x03, .divisor = 1, .fifo = true};
  {
    sbsim::SimulatedBoard unbooted(spec);
    sbsim::HostImage loaded(ImagePath("DebugProbe.so"));
    const auto *probe = static_cast<const DebugProbe *>(loaded.Symbol(DEBUG_PROBE_SYMBOL));
    ASSERT_NE(nullptr, probe) << loaded.Error();
    unbooted.machine().Call([&] { statementAndAssertion(*probe); });
    // Text() needs a booted board, so here the UARTs are drained by hand before the first one is
    // read.
    unbooted.debug().DrainUarts(unbooted.machine());
    EXPECT_EQ(assertion, unbooted.debug().uartA->Text());
  }

  BootedBoard board(spec, ImagePath("DebugProbe.so"),
                    [](sbsim::SimulatedBoard &simulated) { simulated.machine().boot().RaiseTpl(TPL_NOTIFY); });
  size_t before = Text(board).size();
  board.Call([&] { statementAndAssertion(Probe(board)); });
  EXPECT_EQ(assertion, Text(board).substr(before));
  // Once the level settles (at TPL_APPLICATION, from the CMOS), the statement goes out.
  board.Call([&] { board.machine().boot().RestoreTpl(TPL_APPLICATION); });
  // Measured again because lowering the TPL runs the driver's pending notification, whose own
  // message may go out at level 0x40 and must not count as the statement's text.
  before = Text(board).size();
  board.Call([&] { Probe(board).DebugStatement(0x40, "statement\n"); });
  EXPECT_EQ("statement\n", Text(board).substr(before));
}

TEST(DebugPrint, FormatsIntoTwoHundredFiftySixBytesAndCutsLongerText) {
  BootedBoard board = AtLevel(0x80000000);
  // The repeating alphabet makes a shifted or dropped character visible, which a run of one letter
  // would hide.
  std::string longText(300, 'x');
  for (size_t i = 0; i < longText.size(); i++) {
    longText[i] = static_cast<char>('a' + i % 26);
  }
  board.Call([&] { Probe(board).DebugPrint(0x80000000, "%a=%d\n", longText.c_str(), 7); });
  // The terminator takes one of the 256 bytes, leaving 255 characters. The name alone fills them,
  // so the equals sign, the 7 and the newline are all lost.
  EXPECT_EQ(longText.substr(0, 255), Text(board));
}

TEST(DebugPrint, AnEmptyTextOnlyWaitsForBothUartsToDrain) {
  BootedBoard board = AtLevel(0x80000000);
  size_t before = board.recorder().ports.size();
  board.Call([&] { Probe(board).DebugPrint(0x80000000, ""); });
  // The range spans the whole port space, so a write or an access to any other port would fail the
  // check.
  for (const auto &access : sbtest::PortOps(board.recorder(), before, 0, 0xFFFF)) {
    EXPECT_TRUE(access.direction == sbsim::Direction::Read && (access.port == kA + 5 || access.port == kB + 5));
  }
  EXPECT_EQ("", Text(board));
}

TEST(DebugPrint, ANullFormatIsAssertedWithThisLibrarysPathAndLine79) {
  BootedBoard board = AtLevel(0x80000000);
  board.Call([&] { Probe(board).DebugPrint(0x80000000, nullptr); });
  // The text includes the line number of the library's check and the expanded form of NULL, so
  // moving that check within its source changes this expectation.
  EXPECT_EQ("ASSERT AmdNaplesPkg\\Library\\DebugLib\\DebugLib(79): Format != ((void *) 0)\n", Text(board));
  EXPECT_EQ(1u, board.recorder().breakpoints);
}

TEST(DebugAssert, TheLineGoesOutAtLevelZeroAndTheBreakpointFollowsWithoutAHalt) {
  BootedBoard board = AtLevel(0);
  board.Call([&] { Probe(board).DebugAssert("Some\\Source", 123, "Pointer != NULL"); });
  EXPECT_EQ("ASSERT Some\\Source(123): Pointer != NULL\n", Text(board));
  EXPECT_EQ(1u, board.recorder().breakpoints);
  // A halt writes marker codes to the diagnostic port, so an empty list shows that none was
  // entered.
  EXPECT_TRUE(board.recorder().postCodes.empty());
}

// Searching backwards from position 0 can match only at the very start, so the rest of the text is
// never scanned.
bool StartsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

TEST(StatusAssertion, AnErrorPrintsItsStatusTextAndThenTheAssertion) {
  BootedBoard board = AtLevel(0x80000000);
  board.Call([&] { Probe(board).StatusAssertion(EFI_INVALID_PARAMETER); });
  std::string text = Text(board);
  const std::string status = "\nASSERT_EFI_ERROR (Status = Invalid Parameter)\n";
  ASSERT_TRUE(StartsWith(text, status)) << text;
  // Kept for the quiet board below, which must print exactly this line without the status text.
  // The line number inside it is deliberately left unchecked.
  std::string assertion = text.substr(status.size());
  EXPECT_TRUE(StartsWith(assertion, "ASSERT Tests\\Support\\DebugProbe(")) << assertion;
  EXPECT_TRUE(assertion.ends_with("): !EFI_ERROR (Status)\n")) << assertion;
  EXPECT_EQ(1u, board.recorder().breakpoints);

  // A success is not reported; at a level without bit 31 only the assertion line goes out.
  board.Call([&] { Probe(board).StatusAssertion(EFI_SUCCESS); });
  EXPECT_EQ(text, Text(board));
  BootedBoard quiet = AtLevel(0x40);
  size_t bootText = Text(quiet).size();  // at this level the start-up prints its notification's name
  quiet.Call([&] { Probe(quiet).StatusAssertion(EFI_INVALID_PARAMETER); });
  EXPECT_EQ(assertion, Text(quiet).substr(bootText));
}

TEST(StatusAssertion, AssertionsOffReportNothingAndANullFormatIsSilent) {
  BootedBoard board = AtLevel(0x80000000, "DebugProbeAssertOff.so");
  board.Call([&] {
    // The level would let the status text through, so its absence shows that the assertion switch
    // governs that report as well.
    Probe(board).StatusAssertion(EFI_DEVICE_ERROR);
    Probe(board).DebugPrint(0x80000000, nullptr);
  });
  EXPECT_EQ("", Text(board));
  EXPECT_EQ(0u, board.recorder().breakpoints);
  // Statements still go out.
  board.Call([&] { Probe(board).DebugStatement(0x80000000, "still here\n"); });
  EXPECT_EQ("still here\n", Text(board));
}

struct EnabledCase {
  const char *image;
  bool assertions;
  bool statements;
};

TEST(DebugLib, ThePropertyMaskSwitchesAssertionsAndStatements) {
  for (const EnabledCase &c : {EnabledCase{"DebugProbe.so", true, true}, EnabledCase{"DebugProbeAssertOff.so", false, true},
                               EnabledCase{"DebugProbeHalt.so", true, true}}) {
    BootedBoard board(MinimalBoard(), ImagePath(c.image));
    const DebugProbe &probe = Probe(board);
    EXPECT_EQ(c.assertions, probe.DebugAssertEnabled() != 0) << c.image;
    EXPECT_EQ(c.statements, probe.DebugPrintEnabled() != 0) << c.image;
    EXPECT_TRUE(probe.DebugPrintLevelEnabled(0x80000000)) << c.image;
    // The set bits all lie above bit 31, so they overlap nothing in a 32-bit mask.
    EXPECT_FALSE(probe.DebugPrintLevelEnabled(0xFFFFFFFF00000000ull)) << c.image;
  }
}

TEST(Halt, AFailedAssertionHaltsUntilReleasedBetweenTheTwoMarkers) {
  BootedBoard board = AtLevel(0, "DebugProbeHalt.so");
  // The release has to be arranged before the call, because the halt keeps control until it is
  // released.
  board.machine().ReleaseHaltsAfter(100 * sbsim::kNsPerUs);
  std::optional<bool> returned = board.Call([&] { Probe(board).DebugAssert("Halt\\Source", 9, "FALSE"); });
  EXPECT_EQ(std::optional<bool>(true), returned);  // the caller carries on
  EXPECT_EQ("ASSERT Halt\\Source(9): FALSE\n", Text(board));
  const auto &codes = board.recorder().postCodes;
  ASSERT_EQ(2u, codes.size());
  EXPECT_EQ(0x4C6F6F70u, codes[0].value);
  EXPECT_EQ(0x4C456E64u, codes[1].value);
  // The second marker is written only after the wait, so the two timestamps bracket the halt, here
  // at least 100,000 ns.
  EXPECT_GE(codes[1].time - codes[0].time, 100 * sbsim::kNsPerUs);
  // In this image the halt takes the place of the breakpoint that DebugProbe.so raises.
  EXPECT_EQ(0u, board.recorder().breakpoints);
}

TEST(Halt, WithoutADebuggerTheHaltNeverEnds) {
  sbsim::Board spec = MinimalBoard();
  // This limit is what gets the test out of the endless loop. The interrupted call yields no
  // value, and only the first marker is recorded.
  spec.watchdogNs = 20 * sbsim::kNsPerMs;
  BootedBoard board(spec, ImagePath("DebugProbeHalt.so"));
  EXPECT_FALSE(board.Call([&] { Probe(board).CpuDeadLoop(); }).has_value());
  ASSERT_EQ(1u, board.recorder().postCodes.size());
  EXPECT_EQ(0x4C6F6F70u, board.recorder().postCodes[0].value);
  EXPECT_EQ(1u, board.recorder().faults.size());
}

}  // namespace
