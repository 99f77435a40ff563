// The GUID-extension HOB that carries the debug message level: its first four
// data bytes, little-endian.
#pragma once
#include <Uefi/UefiBaseType.h>

#define DEBUG_LEVEL_HOB_GUID \
  { 0x59D1C24F, 0x50F1, 0x401A, { 0xB1, 0x01, 0xF3, 0x3E, 0x0D, 0xAE, 0xD4, 0x43 } }

extern "C" EFI_GUID gDebugLevelHobGuid;
