// A number as the messages and reports write it: 0x and upper-case hex digits.
#pragma once
#include <cstdint>
#include <string>

namespace sbsim {

inline std::string Hex(uint64_t value) {
  char text[18];
  char *at = text + sizeof text;
  do {
    *--at = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  *--at = 'x';
  *--at = '0';
  return std::string(at, text + sizeof text);
}

}  // namespace sbsim
