// BoardRegisterLib on the simulated board register file: the field writes and
// their port sequence, the rejected geometries, and the header read.
#include <gtest/gtest.h>

#include <vector>

#include "Machine/Machine.h"
#include "Machine/PortMap.h"
#include "Support/PortTrace.h"
#include <Library/BaseLib.h>
#include <Library/BoardRegisterLib.h>

namespace {

using sbtest::In8;
using sbtest::Out8;
using sbtest::PortOp;

// Every test starts with a fresh machine and register file, so neither register values nor
// recorded port accesses carry over from one test to the next.
class BoardRegisterLib : public testing::Test {
 protected:
  // Register 0x40 starts as all ones so that a cleared bit shows; registers 0 and 1 hold four
  // different nibbles, so a swapped one shows in the header test.
  explicit BoardRegisterLib(std::map<uint8_t, uint8_t> registers = {{0x40, 0xFF}, {0x00, 0x5A}, {0x01, 0xC3}})
      : file_(sbsim::MapPorts(machine_.bus(), machine_.AddDevice<sbsim::BoardRegisterFile>(
                                                   machine_.clock(), machine_.recorder(), registers))) {}

  std::vector<PortOp> Trace() { return sbtest::PortOps(machine_.recorder()); }

  // Must stay declared before file_, whose initializer adds the device to this machine and maps
  // its ports.
  sbsim::Machine machine_;
  sbsim::BoardRegisterFile &file_;
};

TEST_F(BoardRegisterLib, AFieldWriteIsIndexDataReadDataWriteAndKeepsOtherBits) {
  EXPECT_EQ(EFI_SUCCESS, BoardRegisterWriteField(0x40, 4, 1, 0));
  EXPECT_EQ(0xEF, file_.Register(0x40));
  EXPECT_EQ((std::vector<PortOp>{Out8(0xE0, 0x40), In8(0xE4, 0xFF), Out8(0xE4, 0xEF)}), Trace());
  EXPECT_EQ(EFI_SUCCESS, BoardRegisterWriteField(0x40, 4, 1, 1));
  EXPECT_EQ(0xFF, file_.Register(0x40));
  // Trace() returns the whole recording, so this counts three accesses for each of the two writes.
  EXPECT_EQ(6u, Trace().size());
}

struct FieldCase {
  uint8_t before;
  uint8_t shift;
  uint8_t width;
  uint8_t value;
  uint8_t after;
};

TEST_F(BoardRegisterLib, FieldsOfEveryLegalGeometryReplaceOnlyTheirBits) {
  const FieldCase cases[] = {
      {0x5A, 0, 8, 0xC3, 0xC3},  // the whole register
      {0x00, 7, 1, 1, 0x80},     // the top bit
      {0xFF, 0, 1, 0, 0xFE},     // the bottom bit
      {0xA5, 2, 3, 0x2, 0xA9},   // 101[001]01 -> 101[010]01
      {0x0F, 4, 4, 0x9, 0x9F},
      {0xFF, 1, 6, 0x00, 0x81},
      // A Value wider than its field is cut to the field: the bits above it stay.
      {0x00, 4, 1, 0x03, 0x10},
      {0x81, 2, 2, 0xFF, 0x8D},
  };
  for (const FieldCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << int(c.shift) << " width " << int(c.width) << " value 0x"
                                    << std::hex << int(c.value));
    // Seeds the register through its own ports: 0xE0 takes the index, 0xE4 the data.
    IoWrite8(0xE0, 0x20);
    IoWrite8(0xE4, c.before);
    EXPECT_EQ(EFI_SUCCESS, BoardRegisterWriteField(0x20, c.shift, c.width, c.value));
    EXPECT_EQ(c.after, file_.Register(0x20));
  }
}

TEST_F(BoardRegisterLib, AnOutOfRangeGeometryIsRejectedWithoutAnyPortAccess) {
  // A legal field has a width of at least 1 and ends within bit 7. {7, 2} needs bit 8, and 255 + 1
  // would wrap to 0 if it were summed in a byte.
  const std::pair<uint8_t, uint8_t> geometries[] = {{7, 2}, {8, 0}, {8, 1}, {0, 0}, {0, 9}, {1, 8}, {4, 5}, {255, 1}};
  for (auto [shift, width] : geometries) {
    SCOPED_TRACE(testing::Message() << "shift " << int(shift) << " width " << int(width));
    EXPECT_EQ(EFI_INVALID_PARAMETER, BoardRegisterWriteField(0x40, shift, width, 0));
  }
  EXPECT_TRUE(Trace().empty());
  EXPECT_EQ(0xFF, file_.Register(0x40));
}

TEST_F(BoardRegisterLib, TheHeaderIsThreeNibblesOfRegisters0And1AndLeavesTheIndexAt1) {
  // The outputs start at 0xEE, which no nibble can equal, so one left unwritten fails. 0x5A gives
  // 5 and 0xA; 0xC3 gives only its low nibble, 3.
  UINT8 first = 0xEE, second = 0xEE, third = 0xEE;
  BoardRegisterReadHeader(&first, &second, &third);
  EXPECT_EQ(0x5, first);
  EXPECT_EQ(0xA, second);
  EXPECT_EQ(0x3, third);
  EXPECT_EQ(1, file_.Index());
  EXPECT_EQ((std::vector<PortOp>{Out8(0xE0, 0), In8(0xE4, 0x5A), Out8(0xE0, 1), In8(0xE4, 0xC3)}), Trace());
}

}  // namespace
