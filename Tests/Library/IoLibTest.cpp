// The kit's 16- and 32-bit port routines: a misaligned port is asserted, and the
// access still reaches the port as given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Library/AssertionLog.h"
#include "Machine/Machine.h"
#include <Library/BaseLib.h>

namespace {

struct PortCase {
  uint16_t port;
  unsigned width;
  sbsim::Direction direction;
  const char *assertion;  // null: none
};

// Makes one access of the case's width and direction and drops the result; a width other than 16
// is taken as 32.
void Access(const PortCase &c) {
  bool read = c.direction == sbsim::Direction::Read;
  if (c.width == 16) {
    read ? (void)IoRead16(c.port) : (void)IoWrite16(c.port, 0x1234);
  } else {
    read ? (void)IoRead32(c.port) : (void)IoWrite32(c.port, 0x12345678);
  }
}

TEST(IoLib, AMisalignedPortIsAssertedAndStillAccessed) {
  constexpr auto R = sbsim::Direction::Read, W = sbsim::Direction::Write;
  // The mask is the width in bytes less one: 0x40A & 3 is 2, so a 32-bit access there is reported,
  // while 0xCFE & 1 is 0 and passes for 16 bits.
  const PortCase cases[] = {
      {0x3F8, 16, R, nullptr},           {0x3F9, 16, R, "(Port & 1) == 0"}, {0x3FB, 16, W, "(Port & 1) == 0"},
      {0xCFE, 16, W, nullptr},           {0x408, 32, R, nullptr},           {0x40A, 32, R, "(Port & 3) == 0"},
      {0xCF9, 32, W, "(Port & 3) == 0"}, {0xCFC, 32, W, nullptr},
  };
  for (const PortCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "-bit port " + std::to_string(c.port));
    sbsim::Machine machine;
    // The log is one static vector shared by the process, so an earlier case's entries would be
    // counted here.
    cf8test::Assertions().clear();
    cf8test::EnableAssertions(true);
    Access(c);
    const auto &assertions = cf8test::Assertions();
    if (c.assertion == nullptr) {
      EXPECT_TRUE(assertions.empty());
    } else {
      ASSERT_EQ(1u, assertions.size());
      EXPECT_EQ(c.assertion, assertions[0].text);
      EXPECT_EQ("Platform\\Kit\\IoLib", assertions[0].file);
    }
    const auto &ports = machine.recorder().ports;
    // A single access of the full width shows that a misaligned one is neither dropped nor split
    // into bytes.
    ASSERT_EQ(1u, ports.size());
    EXPECT_EQ(c.port, ports[0].port);
    EXPECT_EQ(c.width, ports[0].width);
    EXPECT_EQ(c.direction, ports[0].direction);
  }
}

}  // namespace
