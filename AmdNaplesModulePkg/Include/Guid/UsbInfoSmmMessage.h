// The message the legacy-mode USB report sends to its SMM handler through
// EFI_SMM_COMMUNICATION_PROTOCOL.Communicate: the communicate header (the
// handler's GUID and the length of what follows) and the two xHCI controllers'
// PCI function addresses with their port numbers.
#pragma once
#include <Uefi.h>

struct UsbInfoSmmMessage {
  EFI_GUID HeaderGuid;  // gUsbInfoSmmHandlerGuid
  UINTN MessageLength;  // kUsbInfoSmmPayloadLength
  UINT32 VatroXhciPfa;
  UINT32 TolmXhciPfa;
};
static_assert(sizeof(UsbInfoSmmMessage) == 32, "the message is 32 bytes");
static_assert(__builtin_offsetof(UsbInfoSmmMessage, MessageLength) == 16, "MessageLength");
static_assert(__builtin_offsetof(UsbInfoSmmMessage, VatroXhciPfa) == 24, "VatroXhciPfa");
static_assert(__builtin_offsetof(UsbInfoSmmMessage, TolmXhciPfa) == 28, "TolmXhciPfa");

// The bytes after the header: the two PFA values.
inline constexpr UINTN kUsbInfoSmmPayloadLength = 8;
