// Eight bytes of text tested at once, for scans that look for a few kinds of
// byte: each test says exactly whether some byte of the word is one.
#pragma once
#include <cstdint>
#include <cstring>

namespace sbsim::bytewords {

inline constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;

// The eight bytes at at, in one word.
inline uint64_t Load(const char *at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}
// Non-zero when some byte of word is zero.
inline uint64_t AnyZero(uint64_t word) { return (word - kOnes) & ~word & kHigh; }
// Non-zero when some byte of word is byte.
inline uint64_t Any(uint64_t word, unsigned char byte) { return AnyZero(word ^ (byte * kOnes)); }
// Non-zero when some byte of word is below bound (at most 0x80).
inline uint64_t AnyBelow(uint64_t word, unsigned char bound) { return (word - bound * kOnes) & ~word & kHigh; }
// The high bit of each byte of word below bound (at most 0x80), and of no
// other: unlike AnyBelow, exact for every byte, so that bytes can be excluded.
inline uint64_t EachBelow(uint64_t word, unsigned char bound) {
  constexpr uint64_t kLow = ~kHigh;
  return ~(((word & kLow) + (0x80 - bound) * kOnes) | word) & kHigh;
}
// The high bit of each byte of word that is byte, and of no other.
inline uint64_t EachIs(uint64_t word, unsigned char byte) {
  constexpr uint64_t kLow = ~kHigh;
  uint64_t zeroed = word ^ (byte * kOnes);
  return ~(((zeroed & kLow) + kLow) | zeroed) & kHigh;
}
// Non-zero when some byte of word is 0x80 or above.
inline uint64_t AnyHigh(uint64_t word) { return word & kHigh; }

}  // namespace sbsim::bytewords
