// Device-path node accessors: a node is a 4-byte header (type, subtype,
// little-endian length) followed by its body.
#include <Library/DevicePathLib.h>

// Reads and writes node headers through untyped pointers and walks a path by adding each node's
// length to its address. The length is handled as two separate bytes, so nodes need no alignment.
static const EFI_DEVICE_PATH_PROTOCOL *AsNode(const VOID *Node) {
  return static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node);
}

UINT8 DevicePathType(const VOID *Node) { return AsNode(Node)->Type; }

UINT8 DevicePathSubType(const VOID *Node) { return AsNode(Node)->SubType; }

// Low byte first: 0x2C, 0x01 gives 0x012C = 300, header included.
UINTN DevicePathNodeLength(const VOID *Node) {
  return static_cast<UINTN>(AsNode(Node)->Length[0]) | (static_cast<UINTN>(AsNode(Node)->Length[1]) << 8);
}

// Only the low 16 bits are stored, so Length must not exceed 0xFFFF.
void SetDevicePathNodeLength(VOID *Node, UINTN Length) {
  EFI_DEVICE_PATH_PROTOCOL *Header = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
  Header->Length[0] = static_cast<UINT8>(Length);
  Header->Length[1] = static_cast<UINT8>(Length >> 8);
}

void SetDevicePathEndNode(VOID *Node) {
  EFI_DEVICE_PATH_PROTOCOL *Header = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
  Header->Type = END_DEVICE_PATH_TYPE;
  Header->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength(Node, sizeof(EFI_DEVICE_PATH_PROTOCOL));
}

BOOLEAN IsDevicePathEndType(const VOID *Node) { return DevicePathType(Node) == END_DEVICE_PATH_TYPE; }

// Both checks matter: an end-type node with another subtype may only separate instances, and the
// size walk has to continue past it.
BOOLEAN IsDevicePathEnd(const VOID *Node) {
  return IsDevicePathEndType(Node) && DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const VOID *Node) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Node);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Bytes + DevicePathNodeLength(Node)));
}

UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == NULL) {
    return 0;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  // A node shorter than its header would never advance; treat it as the end.
  while (!IsDevicePathEnd(Node) && DevicePathNodeLength(Node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    Node = NextDevicePathNode(Node);
  }
  // Node now rests on the final header, which the added 4 bytes include: nodes of 12 and 6 bytes
  // give 18 + 4 = 22.
  return static_cast<UINTN>(reinterpret_cast<const UINT8 *>(Node) - reinterpret_cast<const UINT8 *>(DevicePath)) +
         sizeof(EFI_DEVICE_PATH_PROTOCOL);
}
