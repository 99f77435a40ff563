// Debug statements, assertions, the halt and the breakpoint. Statements are
// filtered by the build settings and then by the current debug level before
// anything is formatted; what passes goes to both UARTs through the serial port.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DebugPrintErrorLevelLib.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>

// Build settings; a test variant may set them with -D.
#ifndef DEBUG_PROPERTY_MASK
#define DEBUG_PROPERTY_MASK 0x1F
#endif
#ifndef DEBUG_PRINT_LEVEL_MASK
#define DEBUG_PRINT_LEVEL_MASK 0xFFFFFFFFU
#endif

namespace {
constexpr UINT8 kDebugPropertyMask = DEBUG_PROPERTY_MASK;
constexpr UINT32 kFixedPrintLevelMask = DEBUG_PRINT_LEVEL_MASK;

constexpr UINT8 kAssertEnabled = 0x01;
constexpr UINT8 kPrintEnabled = 0x02;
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
}  // namespace

BOOLEAN DebugAssertEnabled(void) { return (kDebugPropertyMask & kAssertEnabled) != 0; }

BOOLEAN DebugPrintEnabled(void) { return (kDebugPropertyMask & kPrintEnabled) != 0; }

BOOLEAN DebugPrintLevelEnabled(UINTN ErrorLevel) { return (ErrorLevel & kFixedPrintLevelMask) != 0; }

void EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  if (Format == NULL) {
    if (DebugAssertEnabled()) {
      DebugAssert(kSourcePath, kNullFormatLine, "Format != ((void *) 0)");
    }
    return;
  }
  // The level test comes before formatting: a suppressed message costs nothing more.
  if ((ErrorLevel & GetDebugPrintErrorLevel()) == 0) {
    return;
  }
  CHAR8 Buffer[kMessageBufferSize];
  VA_LIST Marker;
  VA_START(Marker, Format);
  AsciiVSPrint(Buffer, sizeof Buffer, Format, Marker);
  VA_END(Marker);
  WriteMessage(Buffer);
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
  CpuDeadLoopVariable(&Index);
  while (Index == 0) {
    CpuPause();
  }
  IoWrite32(kHaltMarkerPort, kHaltLeaveMarker);
}
