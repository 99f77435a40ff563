// The current debug message level and the debug-mask protocol that exposes it.
#pragma once
#include <Uefi.h>

// The level that DebugPrint compares every message level against.
UINT32 GetDebugPrintErrorLevel(void);

// What DebugPrint tests first, without a call: a message whose level shares no
// bit with it is masked off. The level once it is settled and the library
// started; every bit until then, so that GetDebugPrintErrorLevel decides.
extern UINT32 gDebugPrintLevelFilter;

// Start-up step: settles the level (fixed setting, level HOB, fallback, CMOS)
// and installs the debug-mask protocol on ImageHandle; returns the install status.
EFI_STATUS EFIAPI DebugLevelLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// End step: removes the debug-mask protocol from ImageHandle; returns that status.
EFI_STATUS EFIAPI DebugLevelLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
