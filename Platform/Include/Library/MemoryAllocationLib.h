// Pool allocation over the boot services (gBS). Every routine returns null when
// the pool cannot satisfy the request.
#pragma once
#include <Uefi/UefiBaseType.h>

VOID *AllocatePool(UINTN AllocationSize);                                     // boot-services data
VOID *AllocateZeroPool(UINTN AllocationSize);                                 // boot-services data, zeroed
VOID *AllocateCopyPool(UINTN AllocationSize, const VOID *Buffer);             // boot-services data, copied
VOID *AllocateRuntimePool(UINTN AllocationSize);                              // runtime-services data
void FreePool(VOID *Buffer);
