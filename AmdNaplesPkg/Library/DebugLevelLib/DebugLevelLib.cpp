// The debug message level and the debug-mask protocol.
#include <Library/DebugPrintErrorLevelLib.h>
#include <Protocol/DebugMask.h>

namespace {
UINT32 mDebugLevel;

EFI_STATUS EFIAPI GetDebugMask(EFI_DEBUG_MASK_PROTOCOL *This, UINTN *CurrentDebugMask) {
  (void)This;
  if (CurrentDebugMask == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  *CurrentDebugMask = mDebugLevel;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetDebugMask(EFI_DEBUG_MASK_PROTOCOL *This, UINTN NewDebugMask) {
  (void)This;
  mDebugLevel = static_cast<UINT32>(NewDebugMask);
  return EFI_SUCCESS;
}

EFI_DEBUG_MASK_PROTOCOL mDebugMaskProtocol = {EFI_DEBUG_MASK_REVISION, GetDebugMask, SetDebugMask};
}  // namespace

UINT32 GetDebugPrintErrorLevel(void) { return mDebugLevel; }

EFI_STATUS EFIAPI DebugLevelLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return SystemTable->BootServices->InstallMultipleProtocolInterfaces(&ImageHandle, &gEfiDebugMaskProtocolGuid,
                                                                      &mDebugMaskProtocol, NULL);
}

EFI_STATUS EFIAPI DebugLevelLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return SystemTable->BootServices->UninstallMultipleProtocolInterfaces(ImageHandle, &gEfiDebugMaskProtocolGuid,
                                                                        &mDebugMaskProtocol, NULL);
}
