// Memory and GUID routines.
#include <Library/BaseMemoryLib.h>

// Plain byte loops for filling, copying and comparing memory, with the GUID helpers and ZeroMem as
// thin calls onto them. A zero length touches no memory.
VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *Byte = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    Byte[Index] = Value;
  }
  return Buffer;
}

VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  UINT8 *To = static_cast<UINT8 *>(DestinationBuffer);
  const UINT8 *From = static_cast<const UINT8 *>(SourceBuffer);
  // Copy direction makes overlap work: with To one byte above From, a forward copy would overwrite
  // From[1] before reading it, so that case runs from the end.
  if (To < From) {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else {
    while (Length-- != 0) {
      To[Length] = From[Length];
    }
  }
  return DestinationBuffer;
}

INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  const UINT8 *A = static_cast<const UINT8 *>(DestinationBuffer);
  const UINT8 *B = static_cast<const UINT8 *>(SourceBuffer);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      // Bytes are compared unsigned and widened first, so 0x01 against 0xFF gives -254, not a
      // wrapped value.
      return static_cast<INTN>(A[Index]) - static_cast<INTN>(B[Index]);
    }
  }
  return 0;
}

BOOLEAN CompareGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2) {
  return CompareMem(Guid1, Guid2, sizeof(EFI_GUID)) == 0;
}

EFI_GUID *CopyGuid(EFI_GUID *DestinationGuid, const EFI_GUID *SourceGuid) {
  CopyMem(DestinationGuid, SourceGuid, sizeof(EFI_GUID));
  return DestinationGuid;
}
