// Debug statements, assertions, the halt and the breakpoint.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

namespace {
constexpr UINT8 kDebugPropertyMask = 0x1F;
constexpr UINT32 kFixedPrintLevelMask = 0xFFFFFFFF;
}  // namespace

BOOLEAN DebugAssertEnabled(void) { return (kDebugPropertyMask & 0x01) != 0; }

BOOLEAN DebugPrintEnabled(void) { return (kDebugPropertyMask & 0x02) != 0; }

BOOLEAN DebugPrintLevelEnabled(UINTN ErrorLevel) { return (ErrorLevel & kFixedPrintLevelMask) != 0; }

void EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  (void)ErrorLevel;
  (void)Format;
}

void DebugAssert(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  (void)FileName;
  (void)LineNumber;
  (void)Description;
  CpuBreakpoint();
}

void CpuDeadLoop(void) {}
