// The DebugLib that the host build of the chipset libraries links in these
// tests: failed assertions are recorded instead of reported, and can be
// switched off.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cf8test {

struct Assertion {
  std::string file;
  uint64_t line;
  std::string text;
};

std::vector<Assertion> &Assertions();
void EnableAssertions(bool enabled);

}  // namespace cf8test
