// A number as the messages and reports write it: 0x and upper-case hex digits.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace sbsim {

inline std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace sbsim
