// Views of what the driver hands its callers, decoded for comparison: the USB
// information record (device paths as text), the host-controller array and the
// SMM messages.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Simulator/Machine.h"
#include "Simulator/Siblings/SmmCommunication.h"
#include <Library/DevicePathTextLib.h>
#include <Protocol/SbServiceProtocol.h>

namespace sbtest {

inline constexpr const char *kNoPath = "null";

// A device path as its canonical text, read no further than the live pool
// allocation holding it; "null" for a null pointer, "<not live>" for a path
// in memory the pool does not hold (freed or never allocated).
inline std::string PathText(const sbsim::Pool &pool, const EFI_DEVICE_PATH_PROTOCOL *path) {
  if (path == nullptr) {
    return kNoPath;
  }
  auto found = pool.Live().find(path);
  if (found == pool.Live().end()) {
    return "<not live>";
  }
  UINTN size = found->second.size;
  UINTN count = DevicePathToText(path, size, nullptr, 0);
  if (count == 0) {
    return "<malformed>";
  }
  std::u16string text(count, u'\0');
  DevicePathToText(path, size, text.data(), count);
  text.resize(count - 1);
  return std::string(text.begin(), text.end());
}

struct UsbRecordView {
  unsigned portCount = 0;
  std::vector<std::string> portPaths;  // ten slots
  std::vector<uint32_t> portPfa;       // eleven slots
  uint32_t vatroPortPfa = 0;
  uint32_t tolmPortPfa = 0;
  std::string hc0, hc1, fixed;
  bool reservedZero = false;  // every reserved byte and the null slot
};

inline UsbRecordView ViewOf(const sbsim::Pool &pool, const SbUsbInfo &info) {
  UsbRecordView view;
  view.portCount = info.PortCount;
  for (const EFI_DEVICE_PATH_PROTOCOL *path : info.PortDevicePath) {
    view.portPaths.push_back(PathText(pool, path));
  }
  view.portPfa.assign(std::begin(info.PortPfa), std::end(info.PortPfa));
  view.vatroPortPfa = info.VatroPortPfa;
  view.tolmPortPfa = info.TolmPortPfa;
  view.hc0 = PathText(pool, info.HcDevicePath[0]);
  view.hc1 = PathText(pool, info.HcDevicePath[1]);
  view.fixed = PathText(pool, info.FixedDevicePath);
  auto zero = [](const void *bytes, size_t size) {
    const auto *p = static_cast<const uint8_t *>(bytes);
    return std::all_of(p, p + size, [](uint8_t b) { return b == 0; });
  };
  view.reservedZero = zero(info.Reserved0, sizeof info.Reserved0) && zero(info.Reserved1, sizeof info.Reserved1) &&
                      info.Reserved2 == nullptr && zero(info.Reserved3, sizeof info.Reserved3) &&
                      info.Reserved4 == 0;
  return view;
}

// Pads a list to its slot count with the empty-slot value.
template <typename T>
std::vector<T> Slots(std::vector<T> filled, size_t count, T empty) {
  filled.resize(count, empty);
  return filled;
}
inline std::vector<std::string> PathSlots(std::vector<std::string> filled) {
  return Slots<std::string>(std::move(filled), 10, kNoPath);
}
inline std::vector<uint32_t> PfaSlots(std::vector<uint32_t> filled) {
  return Slots<uint32_t>(std::move(filled), 11, 0);
}

// The SMM message as the handler reads it.
struct SmmMessageView {
  std::vector<uint8_t> headerGuid;
  uint64_t messageLength = 0;
  uint32_t vatroXhciPfa = 0;
  uint32_t tolmXhciPfa = 0;
  uint64_t size = 0;
};

inline SmmMessageView ViewOf(const sbsim::SmmMessage &message) {
  SmmMessageView view;
  view.size = message.size;
  if (message.bytes.size() >= 32) {
    view.headerGuid.assign(message.bytes.begin(), message.bytes.begin() + 16);
    std::memcpy(&view.messageLength, &message.bytes[16], 8);
    std::memcpy(&view.vatroXhciPfa, &message.bytes[24], 4);
    std::memcpy(&view.tolmXhciPfa, &message.bytes[28], 4);
  }
  return view;
}

// How often the driver asked a PCI controller for its location.
inline size_t GetLocationCalls(const sbsim::Recorder &recorder) {
  size_t calls = 0;
  for (const sbsim::SiblingCall &call : recorder.siblingCalls) {
    calls += call.protocol == "PciIo" && call.operation == "GetLocation";
  }
  return calls;
}

// EF24EF99-3B4A-4DA8-B3D5-92C2A05744FE as it lies in memory.
inline const std::vector<uint8_t> kUsbInfoSmmHandlerGuidBytes = {0x99, 0xEF, 0x24, 0xEF, 0x4A, 0x3B, 0xA8, 0x4D,
                                                                 0xB3, 0xD5, 0x92, 0xC2, 0xA0, 0x57, 0x44, 0xFE};

}  // namespace sbtest
