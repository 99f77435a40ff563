// A number as the messages and reports write it: 0x and upper-case hex digits.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace sbsim {

// Writes value's upper-case hex digits to end backwards; where they begin.
inline char *HexDigitsBefore(char *end, uint64_t value) {
  do {
    *--end = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return end;
}

// prefix, then the number: the text made in one piece.
inline std::string Hex(uint64_t value, std::string_view prefix = {}) {
  char text[18];
  char *at = HexDigitsBefore(text + sizeof text, value);
  *--at = 'x';
  *--at = '0';
  size_t digits = static_cast<size_t>(text + sizeof text - at);
  std::string hex(prefix.size() + digits, '\0');
  prefix.copy(hex.data(), prefix.size());
  std::copy(at, text + sizeof text, hex.data() + prefix.size());
  return hex;
}

}  // namespace sbsim
