// The gdb stub's framing and the state a replay carries: what gdb sends is
// checked and unescaped as the protocol defines, what the stub sends is framed
// so gdb accepts it, and a replay's state survives its trip between processes.
#include <gtest/gtest.h>

#include <string>

#include "Debugger/DebugState.h"
#include "Debugger/GdbPackets.h"

namespace {

// Feeds one byte at a time and keeps only what is not None, so the result is the finished events
// in order. The reader comes by reference because callers read its Payload() afterwards.
std::vector<sbsim::PacketReader::Event> FeedAll(sbsim::PacketReader &reader, const std::string &bytes) {
  std::vector<sbsim::PacketReader::Event> events;
  for (char byte : bytes) {
    if (auto event = reader.Feed(byte); event != sbsim::PacketReader::Event::None) {
      events.push_back(event);
    }
  }
  return events;
}

TEST(GdbProtocol, ReaderTakesPacketsRefusesBadChecksumsAndSeesInterrupts) {
  using Event = sbsim::PacketReader::Event;
  struct Case {
    const char *bytes;
    std::vector<Event> events;
    const char *payload;
  };
  // A checksum is the sum of the payload's bytes modulo 256 as two hex digits: g alone is 0x67, so
  // #68 is off by one, and #6x is not a hex number.
  const Case cases[] = {
      {"$g#67", {Event::Packet}, "g"},
      {"+$m1000,4#8e", {Event::Packet}, "m1000,4"},  // an acknowledgement before it is skipped
      {"$g#68", {Event::BadChecksum}, ""},
      {"$g#6x", {Event::BadChecksum}, ""},
      {"\x03", {Event::Interrupt}, ""},
      {"$vCont;c#a8\x03", {Event::Packet, Event::Interrupt}, "vCont;c"},
  };
  for (const Case &c : cases) {
    sbsim::PacketReader reader;
    EXPECT_EQ(FeedAll(reader, c.bytes), c.events) << c.bytes;
    // In the last row the payload is read after the interrupt that follows the packet, so an
    // interrupt must leave it in place.
    if (c.events.front() == Event::Packet) {
      EXPECT_EQ(reader.Payload(), c.payload) << c.bytes;
    }
  }
}

TEST(GdbProtocol, FramedPacketsEscapeTheFramingCharactersAndReadBack) {
  EXPECT_EQ(sbsim::FramePacket("OK"), "$OK#9a");
  std::string payload = "l/a$b#c}d*e";
  std::string framed = sbsim::FramePacket(payload);
  // The search starts at 1 to skip the opening $; its first hit must be the # before the two
  // checksum digits, three characters from the end.
  EXPECT_EQ(framed.find_first_of("$#", 1), framed.size() - 3) << framed;  // none inside the body
  sbsim::PacketReader reader;
  ASSERT_EQ(FeedAll(reader, framed), std::vector{sbsim::PacketReader::Event::Packet});
  std::string unescaped;
  for (size_t i = 0; i < reader.Payload().size(); i++) {
    // Payload() still holds the escaped form: after a } the next byte is taken XOR 0x20, so #
    // (0x23) travels as 0x03. The extra ++i consumes that second byte.
    char c = reader.Payload()[i];
    unescaped += c == '}' ? static_cast<char>(reader.Payload()[++i] ^ 0x20) : c;
  }
  EXPECT_EQ(unescaped, payload);
}

TEST(GdbProtocol, ReplayStateSurvivesItsTextForm) {
  sbsim::DebugState state;
  state.goal = sbsim::DebugState::Goal::StopAt;
  // More than 32 bits, like most addresses below, so a field cut to 32 bits would not compare
  // equal.
  state.position = 123456789012;
  state.reply = "T05watch:7f00;thread:01;";
  state.connected = true;
  state.noAck = true;
  state.softwareBreakpoints = {0x7f0000001000, 0x7f0000002000};
  state.hardwareBreakpoints = {0x10};
  state.portBreakpoints = {0xCF8, 0x3F8};
  state.watchpoints = {{sbsim::Watchpoint::Kind::Read, 0x7f0000003000, 8}};
  std::optional<sbsim::DebugState> back = sbsim::ParseDebugState(sbsim::SerializeDebugState(state));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->goal, state.goal);
  EXPECT_EQ(back->position, state.position);
  EXPECT_EQ(back->reply, state.reply);
  EXPECT_TRUE(back->connected && back->noAck);
  EXPECT_EQ(back->softwareBreakpoints, state.softwareBreakpoints);
  EXPECT_EQ(back->hardwareBreakpoints, state.hardwareBreakpoints);
  EXPECT_EQ(back->portBreakpoints, state.portBreakpoints);
  ASSERT_EQ(back->watchpoints.size(), 1u);
  EXPECT_EQ(back->watchpoints[0].kind, sbsim::Watchpoint::Kind::Read);
  EXPECT_EQ(back->watchpoints[0].address, 0x7f0000003000u);
  EXPECT_FALSE(sbsim::ParseDebugState("9 0 0 0 -\n0\n0\n0\n0\n"));
  // This text ends after its second line, while the refused one above has four lines after its
  // head.
  EXPECT_FALSE(sbsim::ParseDebugState("1 0 0 0 -\n3 1\n"));
}

}  // namespace
