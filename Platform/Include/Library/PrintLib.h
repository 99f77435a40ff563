// Formatted output into ASCII buffers.
//
// The result is always zero-terminated and at most BufferSize - 1 characters long;
// longer output is cut there. Both return the number of characters written, the
// terminator not counted. Conversions: %a %s %c %d %i %u %x %X %p %g %t %r %%, with
// the flags - 0 + space and ',', width and precision (each may be *), and l/L for
// 64-bit numbers. A null string argument prints "<null string>".
#pragma once
#include <Uefi/UefiBaseType.h>

UINTN EFIAPI AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker);
UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
