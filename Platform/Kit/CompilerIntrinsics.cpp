// The memset, memcpy, memmove and memcmp that compilers emit for aggregate
// copies and clears: the freestanding image has no C library to supply them.
// (Built into the images only; a host program takes them from its C library.)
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
  return static_cast<int>(CompareMem(First, Second, Length));
}
}

