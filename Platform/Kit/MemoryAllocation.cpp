// Pool allocation through the boot services.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Wraps the boot services pool calls so that a failed allocation gives null, and builds the zeroed
// and copied variants on the boot-data one.
static VOID *AllocateOfType(EFI_MEMORY_TYPE MemoryType, UINTN AllocationSize) {
  VOID *Memory = NULL;
  if (EFI_ERROR(gBS->AllocatePool(MemoryType, AllocationSize, &Memory))) {
    return NULL;
  }
  return Memory;
}

VOID *AllocatePool(UINTN AllocationSize) { return AllocateOfType(EfiBootServicesData, AllocationSize); }

// Runtime services data stays reserved after boot services end, unlike the boot-data pool.
VOID *AllocateRuntimePool(UINTN AllocationSize) { return AllocateOfType(EfiRuntimeServicesData, AllocationSize); }

VOID *AllocateZeroPool(UINTN AllocationSize) {
  VOID *Memory = AllocatePool(AllocationSize);
  if (Memory != NULL) {
    ZeroMem(Memory, AllocationSize);
  }
  return Memory;
}

VOID *AllocateCopyPool(UINTN AllocationSize, const VOID *Buffer) {
  VOID *Memory = AllocatePool(AllocationSize);
  // Buffer must hold AllocationSize readable bytes; it is not touched when the allocation fails.
  if (Memory != NULL) {
    CopyMem(Memory, Buffer, AllocationSize);
  }
  return Memory;
}

void FreePool(VOID *Buffer) { gBS->FreePool(Buffer); }
