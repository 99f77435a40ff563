// Device-path node accessors and the conversion between device paths and their
// UEFI text form.
#pragma once
#include <Protocol/DevicePath.h>

UINT8 DevicePathType(const VOID *Node);
UINT8 DevicePathSubType(const VOID *Node);
UINTN DevicePathNodeLength(const VOID *Node);
void SetDevicePathNodeLength(VOID *Node, UINTN Length);
void SetDevicePathEndNode(VOID *Node);
BOOLEAN IsDevicePathEndType(const VOID *Node);
// True for the end-of-entire-path node (0x7F/0xFF).
BOOLEAN IsDevicePathEnd(const VOID *Node);
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const VOID *Node);
// Size in bytes of a whole device path, end node included; 0 for null.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Converts UEFI device-path text into a new device path in boot-services pool,
// end node included. Null for a null or empty text, for text that cannot be
// converted, and when the pool runs out. The caller frees the result. The text
// forms and the failure rules are those of DevicePathFromText (DevicePathTextLib.h).
EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDevicePath(const CHAR16 *TextDevicePath);

// Converts a device path into its canonical UEFI text form, in new boot-services
// pool (see DevicePathToText). Null for a null or malformed path and when the pool
// runs out. The path is read up to its first end-of-entire-path node. DisplayOnly
// and AllowShortcuts are ignored: the text is always the canonical form, which
// converts back to the same bytes. The caller frees the result.
CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts);
