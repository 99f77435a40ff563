// Framing of the gdb remote serial protocol, apart from what the packets mean:
// bytes in, checked packets, acknowledgements and the interrupt byte out; and
// packets framed for sending. Payloads are handed over as they came, binary
// escapes included, since only some commands carry binary data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sbsim {

class PacketReader {
 public:
  enum class Event { None, Packet, BadChecksum, Interrupt };

  // Takes one byte; says what it completed. After Packet, Payload() holds it.
  Event Feed(char byte);
  const std::string &Payload() const { return payload_; }

 private:
  enum class State { Idle, Body, Checksum1, Checksum2 };
  State state_ = State::Idle;
  std::string payload_;
  uint8_t sum_ = 0;
  uint8_t given_ = 0;
};

// "$payload#cs", with the characters the framing reserves escaped.
std::string FramePacket(std::string_view payload);

std::string HexEncode(const void *bytes, size_t size);
std::string HexEncode(std::string_view text);
// Nothing when text is not an even number of hex digits.
bool HexDecode(std::string_view text, std::vector<uint8_t> &bytes);
// A hex number; false when text holds anything else or nothing.
bool ParseHex(std::string_view text, uint64_t &value);

}  // namespace sbsim
