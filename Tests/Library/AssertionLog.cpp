// The tests' DebugLib: failed assertions recorded for the test to read.
#include "AssertionLog.h"

#include <Library/DebugLib.h>

namespace cf8test {
namespace {
bool gEnabled = true;
}

std::vector<Assertion> &Assertions() {
  static std::vector<Assertion> log;
  return log;
}

void EnableAssertions(bool enabled) { gEnabled = enabled; }

}  // namespace cf8test

BOOLEAN DebugAssertEnabled(void) { return cf8test::gEnabled ? 1 : 0; }

void DebugAssert(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  cf8test::Assertions().push_back({FileName, LineNumber, Description});
}
