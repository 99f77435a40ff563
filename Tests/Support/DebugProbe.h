// The debug routines of a probe image, exported as one table so that tests can
// call them the way the driver's own code does. Probe images are host-image
// variants built with Tests/Support/DebugProbe.cpp added; the driver image as
// configured exports nothing but its entry point.
#pragma once
#include <Uefi.h>

struct DebugProbe {
  void(EFIAPI *DebugPrint)(UINTN ErrorLevel, const CHAR8 *Format, ...);
  void (*DebugAssert)(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);
  BOOLEAN (*DebugAssertEnabled)(void);
  BOOLEAN (*DebugPrintEnabled)(void);
  BOOLEAN (*DebugPrintLevelEnabled)(UINTN ErrorLevel);
  void (*CpuDeadLoop)(void);
  UINT32 (*GetDebugPrintErrorLevel)(void);
  EFI_STATUS (*SerialPortInitialize)(void);
  UINTN (*SerialPortWrite)(const UINT8 *Buffer, UINTN NumberOfBytes);
  // A debug statement in the shape every source uses: DEBUG ((Level, "%a", Text)).
  void (*DebugStatement)(UINTN ErrorLevel, const CHAR8 *Text);
  // A status assertion in the shape every source uses: ASSERT_EFI_ERROR (Status).
  void (*StatusAssertion)(EFI_STATUS Status);
};

#define DEBUG_PROBE_SYMBOL "gDebugProbe"
