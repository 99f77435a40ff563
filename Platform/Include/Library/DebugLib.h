// Debug statements, assertions and the halt and breakpoint routines.
//
// The three statement shapes every source uses:
//   DEBUG ((Level, Format, ...))   printed when statements are enabled, Level passes
//                                  the fixed print-level mask and the current level;
//   ASSERT (Condition)             reported when assertions are enabled and it is false;
//   ASSERT_EFI_ERROR (Status)      reported when assertions are enabled and Status is
//                                  an error: the status line, then "!EFI_ERROR (Status)".
// A source that asserts defines DEBUG_SOURCE_PATH, the path its reports name.
#pragma once
#include <Uefi/UefiBaseType.h>

#define DEBUG_INFO 0x00000040U
#define DEBUG_ERROR 0x80000000U

// Build settings; an image variant may set them with -D. They are known where
// each statement is compiled, so a statement's build checks cost nothing at
// run time.
#ifndef DEBUG_PROPERTY_MASK
#define DEBUG_PROPERTY_MASK 0x1F
#endif
#ifndef DEBUG_PRINT_LEVEL_MASK
#define DEBUG_PRINT_LEVEL_MASK 0xFFFFFFFFU
#endif

BOOLEAN DebugAssertEnabled(void);
inline BOOLEAN DebugPrintEnabled(void) { return (DEBUG_PROPERTY_MASK & 0x02) != 0; }
inline BOOLEAN DebugPrintLevelEnabled(UINTN ErrorLevel) { return (ErrorLevel & DEBUG_PRINT_LEVEL_MASK) != 0; }
void EFIAPI DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...);
void DebugAssert(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);
void CpuDeadLoop(void);

#define DEBUG_PRINT_STATEMENT_(Level, ...)          \
  do {                                              \
    if (DebugPrintLevelEnabled(Level)) {            \
      DebugPrint(Level, __VA_ARGS__);               \
    }                                               \
  } while (FALSE)

#define DEBUG(Expression)                 \
  do {                                    \
    if (DebugPrintEnabled()) {            \
      DEBUG_PRINT_STATEMENT_ Expression;  \
    }                                     \
  } while (FALSE)

#define ASSERT(Expression)                                       \
  do {                                                           \
    if (DebugAssertEnabled() && !(Expression)) {                 \
      DebugAssert(DEBUG_SOURCE_PATH, __LINE__, #Expression);     \
    }                                                            \
  } while (FALSE)

#define ASSERT_EFI_ERROR(StatusParameter)                                              \
  do {                                                                                 \
    if (DebugAssertEnabled() && EFI_ERROR(StatusParameter)) {                          \
      DEBUG((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter));     \
      DebugAssert(DEBUG_SOURCE_PATH, __LINE__, "!EFI_ERROR (" #StatusParameter ")");   \
    }                                                                                  \
  } while (FALSE)
