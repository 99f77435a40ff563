/*
 * Turns raw addresses handed out by the driver into views the report can show. The record decoders
 * first check that the whole record is readable, then work on a local copy, and pass each device
 * path pointer found inside to the path decoder, which makes its own check. All checks end in one
 * lookup that tries the live pool blocks first and the loaded image second.
 */
#include "Decode.h"

#include <cstring>
#include <vector>

#include <Library/DevicePathTextLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SbServiceProtocol.h>

#include "BoardFile.h"

namespace sbsim {
namespace {

// The bytes must lie in one pool block or image segment: a record running past the end of its
// block is refused even if another block follows.
bool Readable(SimulatedBoard &board, const void *address, size_t bytes) {
  std::optional<size_t> readable = ReadableBytesAt(board, address);
  return readable && *readable >= bytes;
}

}  // namespace

std::optional<size_t> ReadableBytesAt(SimulatedBoard &board, const void *address) {
  if (address == nullptr) {
    return std::nullopt;
  }
  const auto &live = board.machine().pool().Live();
  // upper_bound gives the first block starting after the address, so the one before it is the only
  // block that can hold it. For a block at 0x1000 of size 0x40, address 0x1010 yields 0x30 bytes,
  // while 0x1040 is already outside.
  auto after = live.upper_bound(address);
  if (after != live.begin()) {
    auto block = std::prev(after);
    auto start = reinterpret_cast<uintptr_t>(block->first);
    auto at = reinterpret_cast<uintptr_t>(address);
    if (at >= start && at < start + block->second.size) {
      return start + block->second.size - at;
    }
  }
  const LoadedImage *image = board.machine().Image();
  if (image == nullptr) {
    return std::nullopt;
  }
  return image->ReadableBytesAt(reinterpret_cast<uintptr_t>(address));
}

DevicePathView DecodeDevicePath(SimulatedBoard &board, const void *path) {
  DevicePathView view;
  view.address = reinterpret_cast<uintptr_t>(path);
  if (path == nullptr) {
    return view;
  }
  view.null = false;
  std::optional<size_t> bytes = ReadableBytesAt(board, path);
  if (!bytes) {
    view.problem = "points outside pool and image memory";
    return view;
  }
  const auto *node = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(path);
  // The first call only measures. The length counts the terminating null, so the buffer is filled
  // at full length and then cut by one character.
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

UsbInfoView DecodeUsbInfo(SimulatedBoard &board, const void *record) {
  UsbInfoView view;
  view.address = reinterpret_cast<uintptr_t>(record);
  // Sized before the check, so an unreadable record still gives a view with its full number of
  // entries.
  view.portDevicePath.resize(10);
  view.portPfa.assign(11, 0);
  view.hcDevicePath.resize(2);
  if (!Readable(board, record, sizeof(SbUsbInfo))) {
    return view;
  }
  view.valid = true;
  SbUsbInfo info;
  std::memcpy(&info, record, sizeof info);
  view.portCount = info.PortCount;
  for (size_t i = 0; i < 10; ++i) {
    view.portDevicePath[i] = DecodeDevicePath(board, info.PortDevicePath[i]);
  }
  for (size_t i = 0; i < 11; ++i) {
    view.portPfa[i] = info.PortPfa[i];
  }
  view.vatroPortPfa = info.VatroPortPfa;
  view.tolmPortPfa = info.TolmPortPfa;
  for (size_t i = 0; i < 2; ++i) {
    view.hcDevicePath[i] = DecodeDevicePath(board, info.HcDevicePath[i]);
  }
  view.fixedDevicePath = DecodeDevicePath(board, info.FixedDevicePath);
  const auto *bytes = static_cast<const uint8_t *>(record);
  struct Span {
    size_t offset, length;
  };
  // Offset and length of each reserved range in the raw record, read from the record's own memory:
  // {281, 7} covers bytes 281 to 287. One nonzero byte clears the flag for good.
  constexpr Span kReserved[] = {{0, 80}, {160, 40}, {272, 8}, {281, 7}, {292, 4}};
  for (const Span &span : kReserved) {
    for (size_t i = 0; i < span.length; ++i) {
      view.reservedBytesZero = view.reservedBytesZero && bytes[span.offset + i] == 0;
    }
  }
  return view;
}

HcLocationsView DecodeHcLocations(SimulatedBoard &board, const void *locations) {
  HcLocationsView view;
  view.address = reinterpret_cast<uintptr_t>(locations);
  view.locations.resize(2);
  if (!Readable(board, locations, 2 * sizeof(UsbHcLocation))) {
    return view;
  }
  view.valid = true;
  // Both entries are copied at once, which the check above covers with twice the entry size.
  UsbHcLocation copy[2];
  std::memcpy(copy, locations, sizeof copy);
  for (size_t i = 0; i < 2; ++i) {
    view.locations[i] = {copy[i].SegmentNumber, copy[i].BusNumber, copy[i].DeviceNumber, copy[i].FunctionNumber,
                         copy[i].Present};
  }
  return view;
}

}  // namespace sbsim
