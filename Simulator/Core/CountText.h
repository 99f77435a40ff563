// A count as the messages and reports write it, with its noun in the singular
// for one: "1 byte", "2 bytes".
#pragma once
#include <cstdint>
#include <string>

namespace sbsim {

inline std::string Count(uint64_t count, const char *singular, const char *plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace sbsim
