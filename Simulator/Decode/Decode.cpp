// The decoders of the driver's records: each first asks whether the bytes it
// is about to read are live pool memory or a loaded segment of the image, then
// copies them out, so that a bad pointer is reported and never followed.
#include "Decode/Decode.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "Services/TextEncoding.h"
#include <Guid/UsbInfoSmmMessage.h>
#include <Library/DevicePathTextLib.h>
#include <Protocol/SbServiceProtocol.h>

namespace sbsim {
namespace {

// Turns addresses and a recorded message into views that hold their own copies, so a view stays
// usable after the record is gone. ReadableBytesAt decides what may be read: the record decoders
// ask it through Readable before they copy, and DecodeDevicePath passes its count on as the limit
// for the text conversion. DecodeUsbInfo runs DecodeDevicePath on each pointer of the copied
// record, so a bad path spoils only its own slot. DecodeSmmMessage needs no such check, as its
// bytes were already captured.
bool Readable(Machine &machine, const void *address, size_t bytes) {
  std::optional<size_t> readable = ReadableBytesAt(machine, address);
  return readable && *readable >= bytes;
}

// The live pool block address lies in: its start and size.
std::optional<std::pair<uintptr_t, size_t>> PoolBlockOf(Machine &machine, const void *address) {
  const Pool::LiveBlock *block = machine.pool().BlockHolding(address);
  if (block == nullptr) {
    return std::nullopt;
  }
  return std::pair{reinterpret_cast<uintptr_t>(block->first), block->second.size};
}

template <typename T>
bool AllZero(const T &value) {
  // Looks at the raw bytes, so it takes arrays and structs alike; any padding counts too.
  const auto *bytes = reinterpret_cast<const uint8_t *>(&value);
  for (size_t i = 0; i < sizeof value; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

std::optional<size_t> ReadableBytesAt(Machine &machine, const void *address) {
  if (address == nullptr) {
    return std::nullopt;
  }
  if (auto block = PoolBlockOf(machine, address)) {
    // Counts from address, not from the block's start: 0x10 bytes into a block of 0x40 leaves
    // 0x30.
    return block->first + block->second - reinterpret_cast<uintptr_t>(address);
  }
  const LoadedImage *image = machine.image();
  if (image == nullptr) {
    return std::nullopt;
  }
  return image->ReadableBytesAt(reinterpret_cast<uintptr_t>(address));
}

DevicePathView DecodeDevicePath(Machine &machine, const void *path) {
  DevicePathView view;
  view.address = reinterpret_cast<uintptr_t>(path);
  if (path == nullptr) {
    return view;
  }
  // Set before the memory check, so a pointer to unknown memory is told apart from a null one.
  view.null = false;
  std::optional<size_t> bytes = ReadableBytesAt(machine, path);
  if (!bytes) {
    view.problem = "points outside pool and image memory";
    return view;
  }
  // ReadableBytesAt accepts only pool and image memory, so a readable path outside every pool
  // block lies in the image.
  if (auto block = PoolBlockOf(machine, path)) {
    view.memory = block->first == view.address ? Memory::PoolBlock : Memory::InPool;
  } else {
    view.memory = Memory::Image;
  }
  const auto *node = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path);
  // The first call has no buffer and only measures; the second fills the text. The length includes
  // the terminator, dropped by the resize below: a length of 5 leaves 4 characters.
  UINTN length = DevicePathToText(node, *bytes, nullptr, 0);
  if (length == 0) {
    view.problem = "malformed device path";
    return view;
  }
  std::u16string text(length, u'\0');
  DevicePathToText(node, *bytes, text.data(), length);
  text.resize(length - 1);
  view.text = Utf8(text);
  return view;
}

UsbInfoView DecodeUsbInfo(Machine &machine, const void *record) {
  UsbInfoView view;
  view.address = reinterpret_cast<uintptr_t>(record);
  // The lists get their full length before the record is checked, so even an invalid view can be
  // indexed by slot.
  view.portDevicePath.resize(kPortPathSlots);
  view.portPfa.assign(kPortPfaSlots, 0);
  view.hcDevicePath.resize(kHcPathSlots);
  if (!Readable(machine, record, sizeof(SbUsbInfo))) {
    return view;
  }
  view.valid = true;
  SbUsbInfo info;
  std::memcpy(&info, record, sizeof info);
  // The slot counts in the header are written apart from the driver's layout; if the two drift,
  // the build stops here instead of the loops running past an array.
  static_assert(std::size(info.PortDevicePath) == kPortPathSlots && std::size(info.PortPfa) == kPortPfaSlots &&
                std::size(info.HcDevicePath) == kHcPathSlots);
  view.portCount = info.PortCount;
  // Every slot is decoded whatever portCount says, so entries beyond the count show up as well.
  for (size_t i = 0; i < kPortPathSlots; ++i) {
    view.portDevicePath[i] = DecodeDevicePath(machine, info.PortDevicePath[i]);
  }
  view.portPfa.assign(std::begin(info.PortPfa), std::end(info.PortPfa));
  view.vatroPortPfa = info.VatroPortPfa;
  view.tolmPortPfa = info.TolmPortPfa;
  for (size_t i = 0; i < kHcPathSlots; ++i) {
    view.hcDevicePath[i] = DecodeDevicePath(machine, info.HcDevicePath[i]);
  }
  view.fixedDevicePath = DecodeDevicePath(machine, info.FixedDevicePath);
  view.reservedBytesZero = AllZero(info.Reserved0) && AllZero(info.Reserved1) && info.Reserved2 == nullptr &&
                           AllZero(info.Reserved3) && info.Reserved4 == 0;
  return view;
}

HcLocationsView DecodeHcLocations(Machine &machine, const void *locations) {
  HcLocationsView view;
  view.address = reinterpret_cast<uintptr_t>(locations);
  view.locations.resize(kHcLocations);
  // Both entries must be readable; if only the first is, neither is decoded.
  if (!Readable(machine, locations, kHcLocations * sizeof(UsbHcLocation))) {
    return view;
  }
  view.valid = true;
  UsbHcLocation copy[kHcLocations];
  std::memcpy(copy, locations, sizeof copy);
  for (size_t i = 0; i < kHcLocations; ++i) {
    view.locations[i] = {copy[i].SegmentNumber, copy[i].BusNumber, copy[i].DeviceNumber, copy[i].FunctionNumber,
                         copy[i].Present};
  }
  return view;
}

SmmMessageView DecodeSmmMessage(const SmmMessage &message) {
  SmmMessageView view;
  view.timeNs = message.time;
  view.size = message.size;
  view.bytes = message.bytes.size();
  view.status = message.status;
  // A short buffer is read as far as it goes; the rest stays zero.
  UsbInfoSmmMessage decoded{};
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!message.bytes.empty()) {
    std::memcpy(&decoded, message.bytes.data(), std::min(message.bytes.size(), sizeof decoded));
  }
  // A longer message is complete too; its extra bytes are left out of the copy.
  view.complete = message.bytes.size() >= sizeof decoded;
  view.headerGuid = decoded.HeaderGuid;
  view.messageLength = decoded.MessageLength;
  view.vatroXhciPfa = decoded.VatroXhciPfa;
  view.tolmXhciPfa = decoded.TolmXhciPfa;
  return view;
}

}  // namespace sbsim
