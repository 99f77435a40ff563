// Formatted output into ASCII buffers.
//
// The result is always zero-terminated and at most BufferSize - 1 characters long;
// longer output is cut there. Both return the number of characters written, the
// terminator not counted. Conversions: %a %s %c %d %i %u %x %X %p %g %t %r %%, with
// the flags - 0 + space and ',', width and precision (each may be *), and l/L for
// 64-bit numbers. A null string argument prints "<null string>".
//
// Details of this kit's conversions:
//   %d %i %u %x %X read an int (unsigned for %u %x %X) unless l or L asks for 64 bits;
//   %x is lower case, %X upper case, neither has a prefix; ',' groups decimal digits
//   by three; '+' and space apply to %d and %i only; a precision on a number is its
//   minimum digit count and turns off '0' padding; a negative '*' width aligns left.
//   %a is ASCII text, %s CHAR16 text (each character narrowed to its low byte), %c a
//   character passed as an int; a precision limits the characters taken.
//   %p prints a pointer as 16 upper-case hex digits; %g an EFI_GUID * as
//   XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX in upper case; %t an EFI_TIME * as
//   mm/dd/yyyy  hh:mm. A null %g or %t argument prints "<null string>" too.
//   %r prints an EFI_STATUS by name: "Success", the warnings 1-5 ("Warning Unknown
//   Glyph" ...) and the errors 1-33 ("Load Error", "Invalid Parameter" ...
//   "Compromised Data"); any other value, the unassigned errors 29 and 30 among
//   them, as upper-case hex of at least 8 digits with no prefix.
//   %% prints '%'; any other character after '%' prints itself; a lone '%' at the
//   end prints nothing. Flags, width and precision apply to every conversion.
#pragma once
#include <Uefi/UefiBaseType.h>

UINTN EFIAPI AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker);
UINTN EFIAPI AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
