// The image entry point: the library start-up steps in their fixed order, the
// module entry, and the library end step when the module entry fails.
#define DEBUG_SOURCE_PATH "AmdNaplesModulePkg\\Features\\SbServiceProtocolDxe\\SbServiceProtocolDxe\\StartUp"
#include "SbServiceProtocolDxe.h"

#include <Library/DebugLib.h>
#include <Library/DebugPrintErrorLevelLib.h>
#include <Library/SerialPortLib.h>
#include <Library/TimerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// The host image exports its entry point by name; the firmware image names it
// as the PE entry point instead.
#if defined(_WIN32)
#define IMAGE_ENTRY_EXPORT
#else
#define IMAGE_ENTRY_EXPORT __attribute__((visibility("default")))
#endif

namespace {
// 0: no revision check. The driver declares no unload routine.
constexpr UINT32 kRequiredUefiRevision = 0;

// A failing start-up step is only reported; the next step runs in any case.
void RunLibraryConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = DebugLevelLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR(Status);
  Status = SerialPortLibConstructor();
  ASSERT_EFI_ERROR(Status);
  Status = UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR(Status);
  Status = UefiRuntimeServicesTableLibConstructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR(Status);
  Status = AcpiTimerLibConstructor();
  ASSERT_EFI_ERROR(Status);
}

void RunLibraryDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = DebugLevelLibDestructor(ImageHandle, SystemTable);
  ASSERT_EFI_ERROR(Status);
}
}  // namespace

extern "C" IMAGE_ENTRY_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  if constexpr (kRequiredUefiRevision != 0) {
    if (SystemTable->Hdr.Revision < kRequiredUefiRevision) {
      return EFI_INCOMPATIBLE_VERSION;
    }
  }
  RunLibraryConstructors(ImageHandle, SystemTable);
  EFI_STATUS Status = SbServiceEntryPoint(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) {
    RunLibraryDestructors(ImageHandle, SystemTable);
  }
  return Status;
}
