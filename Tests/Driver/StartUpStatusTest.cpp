// The start-up steps' status assertions: a failing serial start-up is reported
// (when assertions are on) and every later step and the module entry still run.
#include <gtest/gtest.h>

#include "Support/BootedBoard.h"
#include "Support/DebugOutput.h"

namespace {

using sbtest::BootedBoard;
using sbtest::ImagePath;
using sbtest::MinimalBoard;

struct StartUpCase {
  const char *name;
  const char *image;
  uint64_t breakpoints;
};

class SerialStartUpFails : public testing::TestWithParam<StartUpCase> {};

// These builds have no UART register base: the serial step returns
// EFI_DEVICE_ERROR, programs neither UART and the report cannot reach them.
TEST_P(SerialStartUpFails, LaterStepsAndTheEntryStillRun) {
  const StartUpCase &c = GetParam();
  sbsim::Board spec = MinimalBoard();
  spec.cmos[0x7D] = 0x80;  // error messages on, were there a port to carry them
  BootedBoard board(spec, ImagePath(c.image));
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), board.EntryStatus());
  EXPECT_NE(nullptr, board.Service());  // installed through gBS, recorded after the serial step
  EXPECT_EQ(c.breakpoints, board.recorder().breakpoints);
  for (uint16_t base : {0x3F8, 0x2F8}) {
    for (const auto &access : sbtest::PortOps(board.recorder(), 0, base, base + 7)) {
      EXPECT_NE(sbsim::Direction::Write, access.direction) << std::hex << access.port;
    }
    EXPECT_EQ("", sbtest::Wire(board, base));
  }
  // The Super I/O hook ran before the register base was found missing.
  EXPECT_TRUE(board.debug().superIo->Active(3));
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialStartUpFails,
                         testing::Values(StartUpCase{"AssertionsOn", "SerialBaseMissing.so", 1},
                                         StartUpCase{"AssertionsOff", "SerialBaseMissingAssertOff.so", 0}),
                         [](const testing::TestParamInfo<StartUpCase> &info) { return info.param.name; });

TEST(StartUpSteps, AHealthyStartLeavesBothUartsProgrammedAndSilentAtLevelZero) {
  BootedBoard board(MinimalBoard());
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), board.EntryStatus());
  EXPECT_EQ(0u, board.recorder().breakpoints);
  for (sbsim::Uart16550 *uart : {board.debug().uartA, board.debug().uartB}) {
    EXPECT_EQ(0x03, uart->Lcr());
    EXPECT_EQ(1, uart->Divisor());
    EXPECT_TRUE(uart->FifoEnabled());
  }
  EXPECT_EQ("", sbtest::Wire(board, 0x3F8));
}

}  // namespace
