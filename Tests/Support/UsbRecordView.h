// The driver's records as the tests compare them: the decoded views of
// Simulator/Decode/Decode.h with device paths as plain strings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Decode/Decode.h"
#include "Machine/Machine.h"
#include <Protocol/SbServiceProtocol.h>

namespace sbtest {

inline constexpr const char *kNoPath = "null";

// A device path as its canonical text; "null" for a null pointer, "<not live>"
// for a path that is not the start of a live pool allocation (freed, never
// allocated, or inside another block), "<malformed>" for bytes that are no path.
inline std::string PathText(const sbsim::DevicePathView &path) {
  if (path.null) {
    return kNoPath;
  }
  if (path.memory != sbsim::Memory::PoolBlock) {
    return "<not live>";
  }
  return path.text.value_or("<malformed>");
}
inline std::string PathText(sbsim::Machine &machine, const EFI_DEVICE_PATH_PROTOCOL *path) {
  return PathText(sbsim::DecodeDevicePath(machine, path));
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

inline UsbRecordView ViewOf(sbsim::Machine &machine, const SbUsbInfo &info) {
  sbsim::UsbInfoView decoded = sbsim::DecodeUsbInfo(machine, &info);
  UsbRecordView view;
  view.portCount = decoded.portCount;
  for (const sbsim::DevicePathView &path : decoded.portDevicePath) {
    view.portPaths.push_back(PathText(path));
  }
  view.portPfa = decoded.portPfa;
  view.vatroPortPfa = decoded.vatroPortPfa;
  view.tolmPortPfa = decoded.tolmPortPfa;
  view.hc0 = PathText(decoded.hcDevicePath[0]);
  view.hc1 = PathText(decoded.hcDevicePath[1]);
  view.fixed = PathText(decoded.fixedDevicePath);
  view.reservedZero = decoded.valid && decoded.reservedBytesZero;
  return view;
}

// Pads a list to its slot count with the empty-slot value.
template <typename T>
std::vector<T> Slots(std::vector<T> filled, size_t count, T empty) {
  filled.resize(count, empty);
  return filled;
}
inline std::vector<std::string> PathSlots(std::vector<std::string> filled) {
  return Slots<std::string>(std::move(filled), sbsim::kPortPathSlots, kNoPath);
}
inline std::vector<uint32_t> PfaSlots(std::vector<uint32_t> filled) {
  return Slots<uint32_t>(std::move(filled), sbsim::kPortPfaSlots, 0);
}

// How often the driver asked a PCI controller for its location.
inline size_t GetLocationCalls(const sbsim::Recorder &recorder) {
  size_t calls = 0;
  for (const sbsim::SiblingCall &call : recorder.siblingCalls) {
    calls += call.protocol == "PciIo" && call.operation == "GetLocation";
  }
  return calls;
}

// EF24EF99-3B4A-4DA8-B3D5-92C2A05744FE, the SMM handler the USB report goes to.
inline constexpr EFI_GUID kUsbInfoSmmHandlerGuid = {
    0xEF24EF99, 0x3B4A, 0x4DA8, {0xB3, 0xD5, 0x92, 0xC2, 0xA0, 0x57, 0x44, 0xFE}};

}  // namespace sbtest
