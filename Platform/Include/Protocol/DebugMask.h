// EFI_DEBUG_MASK_PROTOCOL: lets other drivers read and replace an image's debug mask.
#pragma once
#include <Uefi/UefiBaseType.h>

// An image publishes a table of a revision and two function pointers under this GUID; a caller
// that finds it calls through the pointers and passes the table back as This.
#define EFI_DEBUG_MASK_PROTOCOL_GUID \
  { 0x4C8A2451, 0xC207, 0x405B, { 0x96, 0x94, 0x99, 0xEA, 0x13, 0x25, 0x13, 0x41 } }
#define EFI_DEBUG_MASK_REVISION 0x00010000

struct EFI_DEBUG_MASK_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_GET_DEBUG_MASK)(EFI_DEBUG_MASK_PROTOCOL *This, UINTN *CurrentDebugMask);
typedef EFI_STATUS(EFIAPI *EFI_SET_DEBUG_MASK)(EFI_DEBUG_MASK_PROTOCOL *This, UINTN NewDebugMask);

struct EFI_DEBUG_MASK_PROTOCOL {
  INT64 Revision;
  EFI_GET_DEBUG_MASK GetDebugMask;
  EFI_SET_DEBUG_MASK SetDebugMask;
};
// Separately built drivers share this table, so its layout is a binary interface: the 8-byte
// Revision puts the pointers at 8 and 16.
static_assert(sizeof(EFI_DEBUG_MASK_PROTOCOL) == 24, "debug mask protocol size");
static_assert(__builtin_offsetof(EFI_DEBUG_MASK_PROTOCOL, GetDebugMask) == 8, "GetDebugMask");
static_assert(__builtin_offsetof(EFI_DEBUG_MASK_PROTOCOL, SetDebugMask) == 16, "SetDebugMask");

extern "C" EFI_GUID gEfiDebugMaskProtocolGuid;
