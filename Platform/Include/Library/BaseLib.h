// CPU primitives and string routines.
//
// The CPU primitives are the image boundary: the firmware image implements them
// with the instructions (Platform/Cpu/X64), the host image leaves them undefined
// so that the simulator that loads it supplies them (Platform/Cpu/Host). Nothing
// else in the image touches the processor or the I/O space.
#pragma once
#include <Uefi/UefiBaseType.h>

extern "C" {
UINT8 IoRead8(UINTN Port);
UINT8 IoWrite8(UINTN Port, UINT8 Value);
// The 16- and 32-bit port accesses as the processor makes them, whatever the
// port's alignment; code uses the checked IoRead16 ... IoWrite32 below.
UINT16 CpuIoRead16(UINTN Port);
UINT32 CpuIoRead32(UINTN Port);
UINT16 CpuIoWrite16(UINTN Port, UINT16 Value);
UINT32 CpuIoWrite32(UINTN Port, UINT32 Value);
UINT8 MmioRead8(UINTN Address);
UINT8 MmioWrite8(UINTN Address, UINT8 Value);

// CPUID with the given leaf; each output pointer may be null.
UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

// The interrupt-enable flag (EFLAGS.IF).
BOOLEAN GetInterruptState(void);
void DisableInterrupts(void);
void EnableInterrupts(void);

// The breakpoint instruction (INT3); returns when a debugger lets the processor go on.
void CpuBreakpoint(void);

// A spin-loop hint (PAUSE). Busy loops that poll memory rather than a port call
// it on every pass, so that time passes for them as it does on the processor.
void CpuPause(void);

// The halt of CpuDeadLoop: spins, with the spin-loop hint, while *Variable is 0,
// reading it from memory on every pass, so that a debugger releases the halt by
// making it non-zero. The instruction form is that loop and nothing else; the
// host form also tells the simulated machine where the variable is.
void CpuSpinWhileZero(volatile UINT64 *Variable);
}

// 16- and 32-bit port input and output (Platform/Kit/IoLib.cpp). A 16-bit port
// must be even and a 32-bit port a multiple of 4: a misaligned one is reported as
// a failed assertion, and the access is then made as given.
UINT16 IoRead16(UINTN Port);
UINT32 IoRead32(UINTN Port);
UINT16 IoWrite16(UINTN Port, UINT16 Value);
UINT32 IoWrite32(UINTN Port, UINT32 Value);

// Length in characters of a null-terminated string.
UINTN StrLen(const CHAR16 *String);
UINTN AsciiStrLen(const CHAR8 *String);

// Compares two null-terminated CHAR16 strings: 0 when equal, otherwise the difference
// of the first two characters that differ.
INTN StrCmp(const CHAR16 *FirstString, const CHAR16 *SecondString);
