// Reading what the driver hands out: records and device paths behind the
// pointers its services return. Nothing is read outside memory known to be
// there (a live pool allocation or a loaded segment of the image), so a wrong
// pointer is shown, never followed.
#pragma once
#include <cstddef>
#include <optional>

#include "Simulator/SimulatedBoard.h"
#include "Views.h"

namespace sbsim {

// How many bytes can be read from address on: up to the end of its pool
// allocation or image segment; nothing when it lies in neither.
std::optional<size_t> ReadableBytesAt(SimulatedBoard &board, const void *address);

DevicePathView DecodeDevicePath(SimulatedBoard &board, const void *path);
UsbInfoView DecodeUsbInfo(SimulatedBoard &board, const void *record);
HcLocationsView DecodeHcLocations(SimulatedBoard &board, const void *locations);

}  // namespace sbsim
