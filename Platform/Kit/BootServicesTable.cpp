// The start-up steps that record the platform pointers.
#define DEBUG_SOURCE_PATH "Platform\\Kit\\BootServicesTable"
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Two constructors copy the image handle and table pointers from their arguments into globals,
// which are null until then.
EFI_HANDLE gImageHandle;
EFI_SYSTEM_TABLE *gST;
EFI_BOOT_SERVICES *gBS;
EFI_RUNTIME_SERVICES *gRT;

EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  ASSERT(gImageHandle != ((void *) 0));
  gST = SystemTable;
  ASSERT(gST != ((void *) 0));
  gBS = SystemTable->BootServices;
  ASSERT(gBS != ((void *) 0));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  // Read from the argument, not from gST, so this constructor does not depend on the other having
  // run first.
  gRT = SystemTable->RuntimeServices;
  ASSERT(gRT != ((void *) 0));
  return EFI_SUCCESS;
}
