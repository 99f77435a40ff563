// The gdb protocol's framing: checked packets in, framed packets out, hex text.
#include "Debugger/GdbPackets.h"

namespace sbsim {
namespace {

// Turns a byte stream into checked payloads and payloads into framed text. PacketReader::Feed is a
// state machine that keeps its place between calls, so a packet may arrive split over several
// reads, while FramePacket and the hex helpers keep no state. HexDigit's -1 for a character that
// is no digit is what the checksum states and the decoders test for.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

PacketReader::Event PacketReader::Feed(char byte) {
  switch (state_) {
    case State::Idle:
      if (byte == '$') {
        payload_.clear();
        sum_ = 0;
        state_ = State::Body;
      } else if (byte == '\x03') {
        return Event::Interrupt;
      }
      return Event::None;  // acknowledgements and noise between packets
    case State::Body:
      if (byte == '#') {
        state_ = State::Checksum1;
      } else {
        payload_ += byte;
        sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(byte));
      }
      return Event::None;
    case State::Checksum1:
      // A non-digit gives -16 here, cut to 0xF0, but the next line then drops the packet and
      // given_ goes unread.
      given_ = static_cast<uint8_t>(HexDigit(byte) << 4);
      state_ = HexDigit(byte) < 0 ? State::Idle : State::Checksum2;
      return state_ == State::Idle ? Event::BadChecksum : Event::None;
    case State::Checksum2: {
      state_ = State::Idle;
      int low = HexDigit(byte);
      if (low < 0 || static_cast<uint8_t>(given_ | low) != sum_) {
        return Event::BadChecksum;
      }
      return Event::Packet;
    }
  }
  return Event::None;
}

// The checksum covers the payload as sent, escapes included, but not the framing '$' and '#': "OK"
// sums to 0x4f + 0x4b = 0x9a and becomes "$OK#9a". A '#' in the payload goes out as '}' and 0x03.
std::string FramePacket(std::string_view payload) {
  std::string framed = "$";
  uint8_t sum = 0;
  auto put = [&](char c) {
    framed += c;
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  };
  for (char c : payload) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      put('}');
      put(static_cast<char>(c ^ 0x20));
    } else {
      put(c);
    }
  }
  framed += '#';
  framed += kDigits[sum >> 4];
  framed += kDigits[sum & 15];
  return framed;
}

std::string HexEncode(const void *bytes, size_t size) {
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; i++) {
    uint8_t byte = static_cast<const uint8_t *>(bytes)[i];
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string HexEncode(std::string_view text) { return HexEncode(text.data(), text.size()); }

bool HexDecode(std::string_view text, std::vector<uint8_t> &bytes) {
  if (text.size() % 2 != 0) {
    return false;
  }
  // On a bad digit the pairs decoded before it stay in bytes, so callers may use it only after
  // true.
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

bool ParseHex(std::string_view text, uint64_t &value) {
  // Sixteen digits fill the 64 bits; a longer text would shift its leading digits out unnoticed.
  if (text.empty() || text.size() > 16) {
    return false;
  }
  value = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) {
      return false;
    }
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return true;
}

}  // namespace sbsim
