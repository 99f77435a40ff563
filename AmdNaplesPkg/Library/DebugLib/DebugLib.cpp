// Debug statements, assertions, the halt and the breakpoint. Statements are
// filtered by the build settings and then by the current debug level before
// anything is formatted; what passes goes to both UARTs through the serial port.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DebugPrintErrorLevelLib.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>

namespace {
constexpr UINT8 kDebugPropertyMask = DEBUG_PROPERTY_MASK;  // from Library/DebugLib.h

constexpr UINT8 kAssertEnabled = 0x01;
constexpr UINT8 kAssertBreakpoint = 0x10;
constexpr UINT8 kAssertDeadLoop = 0x20;

constexpr UINTN kMessageBufferSize = 256;

// The path and line this library's own null-Format assertion names.
constexpr const CHAR8 *kSourcePath = "AmdNaplesPkg\\Library\\DebugLib\\DebugLib";
constexpr UINTN kNullFormatLine = 79;

constexpr UINT16 kHaltMarkerPort = 0xE8;
constexpr UINT32 kHaltEnterMarker = 0x4C6F6F70;  // "Loop"
constexpr UINT32 kHaltLeaveMarker = 0x4C456E64;  // "LEnd"

void WriteMessage(const CHAR8 *Message) {
  SerialPortWrite(reinterpret_cast<const UINT8 *>(Message), AsciiStrLen(Message));
}

// DebugPrint uses the EFI calling convention, under which the callee keeps
// xmm6-xmm15; a call from it into the library's other routines would make it
// save and restore all ten on every statement. Those calls live here instead,
// in EFIAPI functions of their own, so only the paths that take them pay.
__attribute__((noinline)) void EFIAPI ReportNullFormat() {
  DebugAssert(kSourcePath, kNullFormatLine, "Format != ((void *) 0)");
}

// The level test comes before formatting: a suppressed message costs nothing more.
__attribute__((noinline)) void EFIAPI PrintAtLevel(UINTN ErrorLevel, const CHAR8 *Format, VA_LIST Marker) {
  if ((ErrorLevel & GetDebugPrintErrorLevel()) == 0) {
    return;
  }
  CHAR8 Buffer[kMessageBufferSize];
  AsciiVSPrint(Buffer, sizeof Buffer, Format, Marker);
  WriteMessage(Buffer);
}
}  // namespace

BOOLEAN DebugAssertEnabled(void) { return (kDebugPropertyMask & kAssertEnabled) != 0; }

void EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  if (Format == NULL) {
    if (DebugAssertEnabled()) {
      ReportNullFormat();
    }
    return;
  }
  // A settled level that masks the message off ends it here, without a call.
  if ((ErrorLevel & gDebugPrintLevelFilter) == 0) {
    return;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  PrintAtLevel(ErrorLevel, Format, Marker);
  VA_END(Marker);
}

// The assertion line goes out whatever the current level; then the build
// chooses between the breakpoint, the halt and going on.
void DebugAssert(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  CHAR8 Buffer[kMessageBufferSize];
  AsciiSPrint(Buffer, sizeof Buffer, "ASSERT %a(%d): %a\n", FileName, LineNumber, Description);
  WriteMessage(Buffer);
  if ((kDebugPropertyMask & kAssertBreakpoint) != 0) {
    CpuBreakpoint();
  } else if ((kDebugPropertyMask & kAssertDeadLoop) != 0) {
    CpuDeadLoop();
  }
}

// Spins until a debugger makes the polled variable non-zero.
void CpuDeadLoop(void) {
  volatile UINT64 Index = 0;
  IoWrite32(kHaltMarkerPort, kHaltEnterMarker);
  CpuSpinWhileZero(&Index);
  IoWrite32(kHaltMarkerPort, kHaltLeaveMarker);
}
