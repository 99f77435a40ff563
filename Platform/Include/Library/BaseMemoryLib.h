// Memory and GUID routines of the kit.
#pragma once
#include <Uefi/UefiBaseType.h>

// Declares fill, copy and compare routines for byte ranges, whose length the caller passes, and
// for GUIDs, whose size their type fixes.
VOID *ZeroMem(VOID *Buffer, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
BOOLEAN CompareGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2);
EFI_GUID *CopyGuid(EFI_GUID *DestinationGuid, const EFI_GUID *SourceGuid);
