// Memory and GUID routines, and the memset/memcpy/memmove/memcmp that the
// compilers emit for aggregate copies and clears in a freestanding image.
#include <Library/BaseMemoryLib.h>

#if defined(__GNUC__) && !defined(__clang__)
// Keep GCC from turning these loops back into calls to themselves.
#pragma GCC optimize("no-tree-loop-distribute-patterns")
#endif

extern "C" {
void *memset(void *Buffer, int Value, UINTN Length) {
  volatile UINT8 *Byte = static_cast<UINT8 *>(Buffer);
  while (Length-- != 0) {
    *Byte++ = static_cast<UINT8>(Value);
  }
  return Buffer;
}

void *memmove(void *Destination, const void *Source, UINTN Length) {
  volatile UINT8 *To = static_cast<UINT8 *>(Destination);
  const volatile UINT8 *From = static_cast<const UINT8 *>(Source);
  if (To < From) {
    while (Length-- != 0) {
      *To++ = *From++;
    }
  } else {
    while (Length-- != 0) {
      To[Length] = From[Length];
    }
  }
  return Destination;
}

void *memcpy(void *Destination, const void *Source, UINTN Length) { return memmove(Destination, Source, Length); }

int memcmp(const void *First, const void *Second, UINTN Length) {
  const UINT8 *A = static_cast<const UINT8 *>(First);
  const UINT8 *B = static_cast<const UINT8 *>(Second);
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] - B[Index];
    }
  }
  return 0;
}
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return memset(Buffer, 0, Length); }

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) { return memset(Buffer, Value, Length); }

VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  return memmove(DestinationBuffer, SourceBuffer, Length);
}

INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  return memcmp(DestinationBuffer, SourceBuffer, Length);
}

BOOLEAN CompareGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2) {
  return CompareMem(Guid1, Guid2, sizeof(EFI_GUID)) == 0;
}

EFI_GUID *CopyGuid(EFI_GUID *DestinationGuid, const EFI_GUID *SourceGuid) {
  CopyMem(DestinationGuid, SourceGuid, sizeof(EFI_GUID));
  return DestinationGuid;
}
