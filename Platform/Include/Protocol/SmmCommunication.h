// EFI_SMM_COMMUNICATION_PROTOCOL (PI specification): hands a buffer to a handler
// in system-management mode.
#pragma once
#include <Uefi/UefiBaseType.h>

// Declares a one-call protocol and the header that precedes a message, whose HeaderGuid selects
// the handler.
#define EFI_SMM_COMMUNICATION_PROTOCOL_GUID \
  { 0xC68ED8E2, 0x9DC6, 0x4CBD, { 0x9D, 0x94, 0xDB, 0x65, 0xAC, 0xC5, 0xC3, 0x32 } }

struct EFI_SMM_COMMUNICATION_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_SMM_COMMUNICATE2)(EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                                 UINTN *CommSize);
struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_SMM_COMMUNICATE2 Communicate;
};

struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  // The payload starts here, at 16 + 8 = 24. Tail padding makes sizeof 32, so compute buffer sizes
  // from this offset.
  UINT8 Data[1];
};
static_assert(__builtin_offsetof(EFI_SMM_COMMUNICATE_HEADER, Data) == 24, "communicate header");

extern "C" EFI_GUID gEfiSmmCommunicationProtocolGuid;
