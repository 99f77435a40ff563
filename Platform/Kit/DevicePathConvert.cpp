// The pool forms of the device-path text conversion: each measures, allocates
// boot-services pool and converts again into it.
#include <Library/DevicePathLib.h>
#include <Library/DevicePathTextLib.h>
#include <Library/MemoryAllocationLib.h>

EFI_DEVICE_PATH_PROTOCOL *ConvertTextToDevicePath(const CHAR16 *TextDevicePath) {
  UINTN Size = DevicePathFromText(TextDevicePath, NULL, 0);
  if (Size == 0) {
    return NULL;
  }
  VOID *Path = AllocatePool(Size);
  if (Path != NULL) {
    DevicePathFromText(TextDevicePath, Path, Size);
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
}

// DisplayOnly and AllowShortcuts are accepted and ignored: the text is always the
// canonical form, which converts back to the same bytes.
CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                BOOLEAN AllowShortcuts) {
  (void)DisplayOnly;
  (void)AllowShortcuts;
  UINTN PathSize = GetDevicePathSize(DevicePath);
  UINTN Count = DevicePathToText(DevicePath, PathSize, NULL, 0);
  if (Count == 0) {
    return NULL;
  }
  CHAR16 *Text = static_cast<CHAR16 *>(AllocatePool(Count * sizeof(CHAR16)));
  if (Text != NULL) {
    DevicePathToText(DevicePath, PathSize, Text, Count);
  }
  return Text;
}
