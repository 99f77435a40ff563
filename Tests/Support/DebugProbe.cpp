// Built into probe images only (see DebugProbe.h).
#define DEBUG_SOURCE_PATH "Tests\\Support\\DebugProbe"
#include "DebugProbe.h"

#include <Library/DebugLib.h>
#include <Library/DebugPrintErrorLevelLib.h>
#include <Library/SerialPortLib.h>

namespace {
// Passing Text as the argument of "%a" keeps any percent sign in it from being read as a format.
void DebugStatement(UINTN ErrorLevel, const CHAR8 *Text) { DEBUG((ErrorLevel, "%a", Text)); }

void StatusAssertion(EFI_STATUS Status) { ASSERT_EFI_ERROR(Status); }
}  // namespace

// Entries are matched to DebugProbe's fields by position; swapping DebugAssertEnabled and
// DebugPrintEnabled, which share a type, would still compile. Without extern, this const would
// have internal linkage.
extern "C" __attribute__((visibility("default"))) const DebugProbe gDebugProbe = {
    DebugPrint,
    DebugAssert,
    DebugAssertEnabled,
    DebugPrintEnabled,
    DebugPrintLevelEnabled,
    CpuDeadLoop,
    GetDebugPrintErrorLevel,
    SerialPortInitialize,
    SerialPortWrite,
    DebugStatement,
    StatusAssertion,
};
