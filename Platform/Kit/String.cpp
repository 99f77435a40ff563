// Null-terminated string routines.
#include <Library/BaseLib.h>

// Measures and compares strings by walking to the terminating zero, which must be there.
UINTN StrLen(const CHAR16 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  return Length;
}

UINTN AsciiStrLen(const CHAR8 *String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  return Length;
}

INTN StrCmp(const CHAR16 *FirstString, const CHAR16 *SecondString) {
  while (*FirstString != 0 && *FirstString == *SecondString) {
    FirstString++;
    SecondString++;
  }
  // The sign gives the order: "AB" against "ABC" yields 0 - 67.
  return static_cast<INTN>(*FirstString) - static_cast<INTN>(*SecondString);
}
