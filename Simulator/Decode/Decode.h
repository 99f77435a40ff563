// Reading what the driver hands out: the records behind the pointers its
// services return (SbUsbInfo, the UsbHcLocation array, device paths) and the
// message it sends to SMM. The one decoder of these layouts outside the driver:
// the report, the tests and the fuzz targets all read them here. Nothing is read
// outside memory known to be there (a live pool allocation or a loaded segment
// of the image), so a wrong pointer is shown, never followed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Machine/Machine.h"
#include "Siblings/SmmCommunication.h"

namespace sbsim {

// Where a pointer handed out points.
enum class Memory : uint8_t {
  None,        // null, or no memory known to be there
  PoolBlock,   // the start of a live pool allocation
  InPool,      // inside a live pool allocation, past its start
  Image,       // a readable segment of the image
};

// A device-path pointer as a report shows it.
struct DevicePathView {
  bool null = true;
  std::optional<std::string> text;  // the UEFI text; nothing when the bytes are no valid path
  uint64_t address = 0;
  Memory memory = Memory::None;
  std::string problem;  // why there is no text ("points outside pool and image memory", "malformed device path")
};

inline constexpr size_t kPortPathSlots = 10;
inline constexpr size_t kPortPfaSlots = 11;
inline constexpr size_t kHcPathSlots = 2;
inline constexpr size_t kHcLocations = 2;

struct UsbInfoView {
  bool valid = false;  // false: the record's address could not be read
  uint64_t address = 0;
  uint8_t portCount = 0;
  std::vector<DevicePathView> portDevicePath;  // kPortPathSlots
  std::vector<uint32_t> portPfa;               // kPortPfaSlots
  uint32_t vatroPortPfa = 0;
  uint32_t tolmPortPfa = 0;
  std::vector<DevicePathView> hcDevicePath;  // kHcPathSlots
  DevicePathView fixedDevicePath;
  bool reservedBytesZero = true;  // every reserved byte and the null slot
};

struct HcLocationView {
  uint64_t segment = 0, bus = 0, device = 0, function = 0;
  uint8_t present = 0;
};

struct HcLocationsView {
  bool valid = false;
  uint64_t address = 0;
  std::vector<HcLocationView> locations;  // kHcLocations
};

// The SMM message as its handler reads it.
struct SmmMessageView {
  TimeNs timeNs = 0;
  bool complete = false;  // false: fewer bytes were sent than the message holds
  EFI_GUID headerGuid{};
  uint64_t messageLength = 0;
  uint32_t vatroXhciPfa = 0, tolmXhciPfa = 0;
  uint64_t size = 0;   // the size argument
  size_t bytes = 0;    // how many bytes were sent (none for a null buffer)
  EFI_STATUS status = 0;
};

// How many bytes can be read from address on: up to the end of its pool
// allocation or image segment; nothing when it lies in neither.
std::optional<size_t> ReadableBytesAt(Machine &machine, const void *address);

DevicePathView DecodeDevicePath(Machine &machine, const void *path);
UsbInfoView DecodeUsbInfo(Machine &machine, const void *record);
HcLocationsView DecodeHcLocations(Machine &machine, const void *locations);
SmmMessageView DecodeSmmMessage(const SmmMessage &message);

}  // namespace sbsim
