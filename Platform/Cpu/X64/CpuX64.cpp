// The CPU primitives as x86-64 instructions, for the firmware image.
#include <Library/BaseLib.h>

extern "C" {
// The port is cut to its low 16 bits; the Nd constraint lets a constant below 256 sit in the
// instruction, and other ports go through DX. As the asm is volatile, a read whose value is unused
// still happens.
UINT8 IoRead8(UINTN Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT16 CpuIoRead16(UINTN Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT32 CpuIoRead32(UINTN Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT8 IoWrite8(UINTN Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT16 CpuIoWrite16(UINTN Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT32 CpuIoWrite32(UINTN Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(static_cast<UINT16>(Port)));
  return Value;
}

UINT8 MmioRead8(UINTN Address) { return *reinterpret_cast<volatile UINT8 *>(Address); }

UINT8 MmioWrite8(UINTN Address, UINT8 Value) {
  *reinterpret_cast<volatile UINT8 *>(Address) = Value;
  return Value;
}

// ECX goes in as 0, so a leaf with subleaves gives its subleaf 0. The result is the leaf asked
// for, not a register.
UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index), "c"(0));
  if (Eax != NULL) *Eax = A;
  if (Ebx != NULL) *Ebx = B;
  if (Ecx != NULL) *Ecx = C;
  if (Edx != NULL) *Edx = D;
  return Index;
}

// RFLAGS can only be copied out through the stack; 0x200 is its bit 9.
BOOLEAN GetInterruptState(void) {
  UINT64 Flags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(Flags));
  return (Flags & 0x200) != 0 ? TRUE : FALSE;
}

// The memory clobber keeps the compiler from moving memory accesses across the instruction, so
// those of a critical section stay inside it.
void DisableInterrupts(void) { __asm__ __volatile__("cli" ::: "memory"); }

void EnableInterrupts(void) { __asm__ __volatile__("sti" ::: "memory"); }

void CpuBreakpoint(void) { __asm__ __volatile__("int3"); }

void CpuPause(void) { __asm__ __volatile__("pause"); }

void CpuSpinWhileZero(volatile UINT64 *Variable) {
  while (*Variable == 0) {
    __asm__ __volatile__("pause");
  }
}
}
