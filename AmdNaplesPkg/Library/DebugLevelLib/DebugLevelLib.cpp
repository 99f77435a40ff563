// The debug message level: where it comes from (the fixed build level, the
// level HOB, the fallback build level or the CMOS bytes 0x7A-0x7D), when it is
// looked up and cached, and the debug-mask protocol that reads and replaces it.
#include <Guid/DebugLevelHob.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugPrintErrorLevelLib.h>
#include <Pi/Hob.h>
#include <Protocol/DebugMask.h>

// Build settings; a test variant may set them with -D.
#ifndef DEBUG_LEVEL_FIXED
#define DEBUG_LEVEL_FIXED 0x00000000U
#endif
#ifndef DEBUG_LEVEL_FALLBACK
#define DEBUG_LEVEL_FALLBACK 0x0000000000000000ULL
#endif

extern "C" {
EFI_GUID gDebugLevelHobGuid = DEBUG_LEVEL_HOB_GUID;
}

UINT32 gDebugPrintLevelFilter = 0xFFFFFFFFU;

namespace {
constexpr UINT32 kFixedDebugLevel = DEBUG_LEVEL_FIXED;
constexpr UINT64 kFallbackDebugLevel = DEBUG_LEVEL_FALLBACK;
constexpr UINT64 kFallbackValid = 1ULL << 63;

constexpr UINT8 kCmosIndexPort = 0x70;
constexpr UINT8 kCmosDataPort = 0x71;
constexpr UINT8 kCmosLevelIndex = 0x7A;  // 0x7A (least significant) to 0x7D

UINT32 mDebugLevel;
BOOLEAN mDebugLevelSettled;
EFI_SYSTEM_TABLE *mSystemTable;

void UpdateLevelFilter() {
  gDebugPrintLevelFilter = (mSystemTable != NULL && mDebugLevelSettled) ? mDebugLevel : 0xFFFFFFFFU;
}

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
  UpdateLevelFilter();
  return EFI_SUCCESS;
}

EFI_DEBUG_MASK_PROTOCOL mDebugMaskProtocol = {EFI_DEBUG_MASK_REVISION, GetDebugMask, SetDebugMask};

// HOB fields are read byte by byte: a malformed length may leave the next
// header at any alignment.
UINT32 ReadLittleEndian(const UINT8 *Bytes, UINTN Size) {
  UINT32 Value = 0;
  for (UINTN Index = Size; Index > 0; Index--) {
    Value = (Value << 8) | Bytes[Index - 1];
  }
  return Value;
}

// Whether the list holds Size bytes from this HOB on. Every HOB the walk
// reaches from here has at least its header in the list, and the end HOB (or
// one of length 0, which ends the walk too) is the list's last.
BOOLEAN ListHolds(const UINT8 *Hob, UINTN Size) {
  for (UINTN Offset = 0;;) {
    if (Offset + sizeof(EFI_HOB_GENERIC_HEADER) >= Size) {
      return TRUE;
    }
    UINT16 Type = static_cast<UINT16>(ReadLittleEndian(Hob + Offset, 2));
    UINT16 Length = static_cast<UINT16>(ReadLittleEndian(Hob + Offset + 2, 2));
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length == 0) {
      return FALSE;
    }
    Offset += Length;
  }
}

// The level HOB's name and its four level bytes, read whatever its length.
constexpr UINTN kLevelHobReadSize = sizeof(EFI_HOB_GUID_TYPE) + sizeof(UINT32);

// Looks for the level HOB; the first one in list order counts. Its length is
// not examined: a short one is read on into the HOBs after it. Only a name or
// level that would lie past the end of the list is not read. A HOB of length 0
// would make the walk revisit it for ever, so it ends the walk like the end HOB.
BOOLEAN FindLevelHob(const UINT8 *Hob, UINT32 *Level) {
  for (;;) {
    UINT16 Type = static_cast<UINT16>(ReadLittleEndian(Hob, 2));
    UINT16 Length = static_cast<UINT16>(ReadLittleEndian(Hob + 2, 2));
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length == 0) {
      return FALSE;
    }
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && ListHolds(Hob, kLevelHobReadSize) &&
        CompareGuid(reinterpret_cast<const EFI_GUID *>(Hob + sizeof(EFI_HOB_GENERIC_HEADER)), &gDebugLevelHobGuid)) {
      *Level = ReadLittleEndian(Hob + sizeof(EFI_HOB_GUID_TYPE), 4);
      return TRUE;
    }
    Hob += Length;
  }
}

const UINT8 *FindHobList(const EFI_SYSTEM_TABLE *SystemTable) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid(&SystemTable->ConfigurationTable[Index].VendorGuid, &gEfiHobListGuid)) {
      return static_cast<const UINT8 *>(SystemTable->ConfigurationTable[Index].VendorTable);
    }
  }
  return NULL;
}

UINT32 ReadCmosLevel() {
  UINT32 Level = 0;
  for (UINT8 Byte = 0; Byte < 4; Byte++) {
    IoWrite8(kCmosIndexPort, static_cast<UINT8>(kCmosLevelIndex + Byte));
    Level |= static_cast<UINT32>(IoRead8(kCmosDataPort)) << (8 * Byte);
  }
  return Level;
}
}  // namespace

UINT32 GetDebugPrintErrorLevel(void) {
  if (mSystemTable == NULL) {
    return kFixedDebugLevel;
  }
  if (mDebugLevelSettled) {
    return mDebugLevel;
  }
  // Probe the caller's TPL; above TPL_CALLBACK the lookup waits for a later call.
  EFI_BOOT_SERVICES *BootServices = mSystemTable->BootServices;
  EFI_TPL CallerTpl = BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  BootServices->RestoreTPL(CallerTpl);
  if (CallerTpl > TPL_CALLBACK) {
    return mDebugLevel;
  }
  mDebugLevelSettled = TRUE;
  if (mDebugLevel == 0) {
    mDebugLevel = ReadCmosLevel();
  }
  UpdateLevelFilter();
  return mDebugLevel;
}

EFI_STATUS EFIAPI DebugLevelLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mDebugLevel = kFixedDebugLevel;
  if (mDebugLevel != 0) {
    mDebugLevelSettled = TRUE;
  } else if (SystemTable->NumberOfTableEntries == 0) {
    if ((kFallbackDebugLevel & kFallbackValid) != 0) {
      mDebugLevelSettled = TRUE;
      mDebugLevel = static_cast<UINT32>(kFallbackDebugLevel);
    }
  } else if (const UINT8 *HobList = FindHobList(SystemTable)) {
    UINT32 Level = 0;
    if (FindLevelHob(HobList, &Level)) {
      mDebugLevelSettled = TRUE;
      mDebugLevel = Level;
    }
  }
  mSystemTable = SystemTable;
  UpdateLevelFilter();
  EFI_STATUS Status = SystemTable->BootServices->InstallMultipleProtocolInterfaces(
      &ImageHandle, &gEfiDebugMaskProtocolGuid, &mDebugMaskProtocol, NULL);
  GetDebugPrintErrorLevel();
  return Status;
}

EFI_STATUS EFIAPI DebugLevelLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return SystemTable->BootServices->UninstallMultipleProtocolInterfaces(ImageHandle, &gEfiDebugMaskProtocolGuid,
                                                                        &mDebugMaskProtocol, NULL);
}
