// OrvaFchGpioLib called directly on a simulated two-socket board: the data
// fabric's direct and indirect register reads and their argument checks, and
// SMN byte access on a die other than the executing one.
#include <gtest/gtest.h>

#include <utility>

#include <string>
#include <vector>

#include "Library/AssertionLog.h"
#include "Devices/DataFabric.h"
#include "Board/SimulatedBoard.h"
#include "Support/PortTrace.h"
#include <Library/OrvaFchGpioLib.h>

namespace {

using sbtest::In32;
using sbtest::Out32;
using sbtest::PortOp;


sbsim::Board TwoSocketBoard() {
  sbsim::Board board;
  for (uint8_t socket = 0; socket < 2; socket++) {
    for (uint8_t die = 0; die < 4; die++) {
      board.dies.push_back({socket, die, static_cast<uint8_t>((socket * 4 + die) * 0x20), {}});
    }
  }
  board.dies[5].instanceRegisters = {{1, 0x200, 3, 0x13572468}, {1, 0x200, 4, 0x0BADBEEF}};
  return board;
}

class OrvaFchGpioLib : public ::testing::Test {
 protected:
  OrvaFchGpioLib() {
    cf8test::Assertions().clear();
    cf8test::EnableAssertions(true);
  }
  // The accesses since the last call.
  std::vector<PortOp> Trace() { return trace_.Next(); }

  sbsim::SimulatedBoard simulated{TwoSocketBoard()};

 private:
  sbtest::PortTrace trace_{simulated.machine().recorder()};
};

TEST_F(OrvaFchGpioLib, AnInstanceReadSelectsItByFunction4AndLeavesItSelected) {
  EXPECT_EQ(0x13572468u, FabricRegisterRead(1, 1, 1, 0x200, 3));
  std::vector<PortOp> expected = {
      In32(0xCF8, 0), Out32(0xCF8, 0x8000EC5C), Out32(0xCFC, 0x00030A01),
      Out32(0xCF8, 0), In32(0xCF8, 0), Out32(0xCF8, 0x8000EC98),
      In32(0xCFC, 0x13572468), Out32(0xCF8, 0),
  };
  EXPECT_EQ(expected, Trace());
  EXPECT_EQ(0x00030A01u, simulated.pci().Find(0, 0x1D, 4)->Get(0x5C, 32));
  EXPECT_EQ(0x0BADBEEFu, FabricRegisterRead(1, 1, 1, 0x200, 4));
  EXPECT_TRUE(cf8test::Assertions().empty());
}

// Instance 0xFF is one PciRead32, here of an extended register: the enable goes
// to the executing die's fabric (socket 0 die 0), the read to socket 1 die 1's.
TEST_F(OrvaFchGpioLib, ADirectReadOfAnExtendedRegisterIsOneExtendedAccess) {
  simulated.pci().Find(0, 0x1D, 1)->Set(0x200, 32, 0x600DCAFE);
  EXPECT_EQ(0x600DCAFEu, FabricRegisterRead(1, 1, 1, 0x200, 0xFF));
  std::vector<PortOp> ops = Trace();
  ASSERT_EQ(9u, ops.size());
  EXPECT_EQ(Out32(0xCF8, 0x8000C444), ops[0]);
  EXPECT_EQ(Out32(0xCF8, 0x8200E900), ops[4]);
  EXPECT_EQ(In32(0xCFC, 0x600DCAFE), ops[5]);
  EXPECT_EQ(0u, simulated.pci().Find(0, 0x18, 4)->Get(0x44, 32));
}

// The indirect-access value holds offset bits 10:2, all nine and nothing above:
// an offset past the asserted range still selects by those bits alone.
TEST_F(OrvaFchGpioLib, TheIndirectAccessValueCarriesOffsetBits10To2) {
  const std::pair<UINTN, uint32_t> cases[] = {
      {0x7FC, 0x00030FFD},  // bits 10:2 all set, function 1, instance 3, instance access
      {0x804, 0x00030805},  // bit 11 is dropped: only bit 2 remains
  };
  for (auto [offset, value] : cases) {
    FabricRegisterRead(0, 0, 1, offset, 3);
    std::vector<PortOp> ops = Trace();
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(Out32(0xCF8, 0x8000C45C), ops[1]) << offset;
    EXPECT_EQ(Out32(0xCFC, value), ops[2]) << offset;
  }
}

TEST_F(OrvaFchGpioLib, FabricRegisterReadReportsEachBadArgumentInOrder) {
  struct Case {
    UINTN socket, die, function, offset, instance;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {2, 0, 0, 0x84, 0xFF, {"Socket < 2"}},
      {0, 4, 0, 0x84, 0xFF, {"Die < 4"}},
      {0, 0, 8, 0x84, 0xFF, {"Function < 8"}},
      {0, 0, 0, 0x400, 0xFF, {"Offset < 0x400"}},
      {0, 0, 0, 0x86, 0xFF, {"(Offset & 3) == 0"}},
      {0, 0, 0, 0x84, 0x100, {"Instance <= (0xFF)"}},
      {2, 4, 8, 0x401, 0x100,
       {"Socket < 2", "Die < 4", "Function < 8", "Offset < 0x400", "(Offset & 3) == 0", "Instance <= (0xFF)"}},
      {1, 3, 7, 0x3FC, 0xFE, {}},
  };
  for (const Case &c : cases) {
    cf8test::Assertions().clear();
    FabricRegisterRead(c.socket, c.die, c.function, c.offset, c.instance);
    std::vector<std::string> texts;
    for (const cf8test::Assertion &a : cf8test::Assertions()) {
      EXPECT_EQ("AmdNaplesPkg\\Library\\OrvaFchGpioLib\\OrvaFchGpioLib", a.file);
      texts.push_back(a.text);
    }
    EXPECT_EQ(c.texts, texts) << c.socket << " " << c.die << " " << c.function << " " << c.offset << " "
                              << c.instance;
  }
}

TEST_F(OrvaFchGpioLib, SmnBytesOfAnotherDieGoThroughItsOwnRootComplex) {
  sbsim::FchGpio &bank = *simulated.Gpio(1, 2);
  bank.ResetControl(0x21, 0x11223344);
  EXPECT_EQ(0x22u, SmnRead8(1, 2, 0x02D02500, 0x21 * 4 + 2));
  EXPECT_EQ(0x44u, SmnRead8(1, 2, 0x02D02584, 0));
  EXPECT_EQ(0x5Au, SmnWrite8(1, 2, 0x02D02500, 0x21 * 4 + 3, 0x5A));
  EXPECT_EQ(0x5A223344u, bank.Control(0x21));
  EXPECT_EQ(0x02D02584u, simulated.pci().Find(0xC0, 0, 0)->Get(0xB8, 32));
  EXPECT_EQ(0u, simulated.Gpio(0, 0)->Control(0x21));
  // The 32-bit sum wraps; the bytes nothing maps read all-ones.
  EXPECT_EQ(0xFFu, SmnRead8(1, 2, 0xFFFFFFFF, 2));
  EXPECT_EQ(0x00000000u, simulated.pci().Find(0xC0, 0, 0)->Get(0xB8, 32));
  EXPECT_TRUE(cf8test::Assertions().empty());
}

}  // namespace
