// The GetGpio and SetGpio services on a two-socket board of eight dies: the
// configuration accesses they make, and what changes in the GPIO banks.
#include <gtest/gtest.h>

#include <vector>

#include "Devices/FchGpio.h"
#include "Devices/RootComplex.h"
#include "Support/BootedBoard.h"
#include "Support/PortTrace.h"

namespace {

using sbsim::Direction;
using sbsim::FchGpio;
using sbsim::PinEdge;
using sbsim::PinSignal;
using sbtest::BootedBoard;

constexpr Direction R = Direction::Read;
constexpr Direction W = Direction::Write;

using Op = sbtest::PortOp;

constexpr uint8_t RootBusOf(uint8_t socket, uint8_t die) { return static_cast<uint8_t>((socket * 4 + die) * 0x20); }

// Every die of both sockets, root buses 0x00, 0x20, ... 0xE0, and a few pins
// on each with distinct control registers.
sbsim::Board EightDieBoard(uint8_t apicId = 0) {
  sbsim::Board board = sbtest::MinimalBoard();
  board.apicId = apicId;
  for (uint8_t socket = 0; socket < 2; socket++) {
    for (uint8_t die = 0; die < 4; die++) {
      board.dies.push_back({socket, die, RootBusOf(socket, die), {}});
      for (uint8_t pin : {0x00, 0x11, 0x12, 0x13, 0xFF}) {
        board.gpio.push_back({socket, die, pin, 0x00A40000u | uint32_t{socket} << 12 | uint32_t{die} << 8 | pin});
      }
    }
  }
  return board;
}

class GpioBoard {
 public:
  explicit GpioBoard(const sbsim::Board &spec) : board(spec) {}

  std::optional<EFI_STATUS> Set(UINT32 pin, BOOLEAN value) {
    SbServiceProtocol *service = board.Service();
    return board.Call([&] { return service->SetGpio(service, pin, value); });
  }
  std::optional<BOOLEAN> Get(UINT32 pin) {
    SbServiceProtocol *service = board.Service();
    BOOLEAN value = 0xEE;
    auto status = board.Call([&] { return service->GetGpio(service, pin, &value); });
    EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), status);
    return status ? std::optional<BOOLEAN>(value) : std::nullopt;
  }
  uint32_t Control(uint8_t socket, uint8_t die, uint8_t pin) {
    return board.simulated().Gpio(socket, die)->Control(pin);
  }
  // The accesses since the last call.
  std::vector<Op> Trace() { return trace_.Next(); }

  BootedBoard board;

 private:
  sbtest::PortTrace trace_{board.recorder()};
};

// One standard configuration access: the previous latch saved and put back
// around the address write and the data access.
void Access(std::vector<Op> &ops, uint32_t previous, uint32_t address, std::vector<Op> data) {
  ops.push_back({0xCF8, 32, R, previous});
  ops.push_back({0xCF8, 32, W, address});
  ops.insert(ops.end(), data.begin(), data.end());
  ops.push_back({0xCF8, 32, W, previous});
}

TEST(GpioServices, SetGpioReadsTheRootBusAndRewritesByteTwoThroughTheSmnWindow) {
  GpioBoard f(EightDieBoard(0x50));
  f.Trace();
  uint32_t latch = f.board.simulated().pci().Latch();
  // Pin 0x4412: socket 1, die 1, pin 0x12; fabric device 0x1D, root bus 0xA0.
  EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), f.Set(0x4412, 1));
  uint8_t before = 0xA4;
  std::vector<Op> expected;
  Access(expected, latch, 0x8000E884, {{0xCFC, 32, R, 0xA0}});
  Access(expected, latch, 0x80A000B8, {{0xCFC, 32, W, 0x02D02548}});
  Access(expected, latch, 0x80A000BC, {{0xCFE, 8, R, before}});
  Access(expected, latch, 0x8000E884, {{0xCFC, 32, R, 0xA0}});
  Access(expected, latch, 0x80A000B8, {{0xCFC, 32, W, 0x02D02548}});
  Access(expected, latch, 0x80A000BC, {{0xCFE, 8, W, 0xE4}});
  EXPECT_EQ(expected, f.Trace());
}

TEST(GpioServices, GetGpioOfPinZeroReadsDevice18AndRegister0xBEOfItsRootBus) {
  sbsim::Board spec = EightDieBoard();
  spec.dies[0].rootBus = 0x07;  // fabric register 0x84 decides where the root complex is
  spec.dies[1].rootBus = 0x27;
  GpioBoard f(spec);
  f.Trace();
  uint32_t latch = f.board.simulated().pci().Latch();
  EXPECT_EQ(std::optional<BOOLEAN>(0), f.Get(0x0000));  // control 0x00A40000: bit 16 clear
  std::vector<Op> expected;
  Access(expected, latch, 0x8000C084, {{0xCFC, 32, R, 0x07}});
  Access(expected, latch, 0x800700B8, {{0xCFC, 32, W, 0x02D02500}});
  Access(expected, latch, 0x800700BC, {{0xCFE, 8, R, 0xA4}});
  EXPECT_EQ(expected, f.Trace());
}

// Whatever die executes the call, SetGpio of pin 0x4412 changes bit 22 of that
// one control register and nothing else in any bank.
TEST(GpioServices, SetGpioChangesOnlyTheOutputBitOfItsPinOnItsDie) {
  for (uint8_t apicId : {0x00, 0x50, 0x70}) {
    SCOPED_TRACE(testing::Message() << "APIC ID 0x" << std::hex << int{apicId});
    GpioBoard f(EightDieBoard(apicId));
    std::vector<uint32_t> before;
    for (uint8_t socket = 0; socket < 2; socket++) {
      for (uint8_t die = 0; die < 4; die++) {
        for (unsigned pin = 0; pin < FchGpio::kPins; pin++) {
          before.push_back(f.Control(socket, die, static_cast<uint8_t>(pin)));
        }
      }
    }
    ASSERT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), f.Set(0x4412, 1));
    size_t i = 0;
    for (uint8_t socket = 0; socket < 2; socket++) {
      for (uint8_t die = 0; die < 4; die++) {
        for (unsigned pin = 0; pin < FchGpio::kPins; pin++, i++) {
          uint32_t expected = before[i] | (socket == 1 && die == 1 && pin == 0x12 ? FchGpio::kOutputValue : 0);
          ASSERT_EQ(expected, f.Control(socket, die, static_cast<uint8_t>(pin)))
              << "socket " << int{socket} << " die " << int{die} << " pin " << pin;
        }
      }
    }
    const auto &edges = f.board.recorder().pins;
    ASSERT_EQ(1u, edges.size());
    EXPECT_EQ((std::tuple{1, 1, 0x12, PinSignal::Output, true}),
              (std::tuple{int{edges[0].socket}, int{edges[0].die}, int{edges[0].pin}, edges[0].signal, edges[0].level}));
    EXPECT_GT(edges[0].time, 0u);
    EXPECT_TRUE(f.board.recorder().faults.empty());
    EXPECT_EQ(0u, f.board.recorder().breakpoints);
  }
}

TEST(GpioServices, OnlyValueOneSetsTheOutputAndTheOtherBitsOfTheByteSurvive) {
  struct Case {
    uint32_t control;
    BOOLEAN value;
    uint32_t after;
  };
  const Case cases[] = {
      {0x12BF3456, 1, 0x12FF3456},  // bits 17-21 and 23 set, bit 16 clear
      {0x12FF3456, 0, 0x12BF3456},
      {0x12FF3456, 2, 0x12BF3456},  // any value other than 1 clears
      {0x12FF3456, 0xFF, 0x12BF3456},
      {0x12410000, 1, 0x12410000},  // already set: written back unchanged
      {0x00000000, 1, 0x00400000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "control 0x" << c.control << ", value " << int{c.value});
    sbsim::Board spec = EightDieBoard();
    spec.gpio.push_back({0, 2, 0x40, c.control});
    GpioBoard f(spec);
    EXPECT_EQ(std::optional<EFI_STATUS>(EFI_SUCCESS), f.Set(0x0840, c.value));
    EXPECT_EQ(c.after, f.Control(0, 2, 0x40));
  }
}

TEST(GpioServices, GetGpioFollowsTheInputLevelWhateverTheOutputHolds) {
  GpioBoard f(EightDieBoard());
  sbsim::SimulatedBoard &simulated = f.board.simulated();
  const UINT32 pin = 0x477F;  // socket 1, die 1, bits 9:8 set, pin 0x7F
  EXPECT_EQ(std::optional<BOOLEAN>(0), f.Get(pin));
  ASSERT_TRUE(simulated.SetPinLevel(1, 1, 0x7F, true));
  EXPECT_EQ(std::optional<BOOLEAN>(1), f.Get(pin));
  f.Set(pin, 1);
  EXPECT_EQ(std::optional<BOOLEAN>(1), f.Get(pin));
  simulated.SetPinLevel(1, 1, 0x7F, false);
  EXPECT_EQ(std::optional<BOOLEAN>(0), f.Get(pin));
  EXPECT_NE(0u, f.Control(1, 1, 0x7F) & FchGpio::kOutputValue);
  EXPECT_FALSE(simulated.SetPinLevel(2, 0, 0, true));
}

// Bits 9:8 and 31:16 of a pin identifier select nothing.
TEST(GpioServices, UnusedBitsOfThePinIdentifierChangeNothing) {
  auto setAndTrace = [](UINT32 pin) {
    GpioBoard f(EightDieBoard());
    f.Trace();
    f.Set(pin, 1);
    EXPECT_NE(0u, f.Control(1, 1, 0x12) & FchGpio::kOutputValue);
    return f.Trace();
  };
  EXPECT_EQ(setAndTrace(0x4412), setAndTrace(0xFFFF4712));
}

TEST(GpioServices, TheInterruptFlagIsAsTheCallerHadIt) {
  for (bool enabled : {true, false}) {
    GpioBoard f(EightDieBoard(0x50));
    f.board.machine().SetInterrupts(enabled);
    f.Set(0x4412, 1);
    f.Get(0x4412);
    EXPECT_EQ(enabled, f.board.machine().InterruptsEnabled());
  }
}

}  // namespace
