// Busy waits on the ACPI power-management timer: a 24-bit count at 3579545 Hz,
// read as a 32-bit input at I/O port 0x408.
#pragma once
#include <Uefi/UefiBaseType.h>

// Waits at least MicroSeconds; returns MicroSeconds.
UINTN MicroSecondDelay(UINTN MicroSeconds);

// The timer's start-up step: checks its settings; makes no hardware access.
EFI_STATUS EFIAPI AcpiTimerLibConstructor(void);
