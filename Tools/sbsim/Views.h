// The decoded values a run and its report hold: records the driver hands out,
// device-path pointers, device state.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "Simulator/Clock.h"
#include <Uefi/UefiBaseType.h>

namespace sbsim {

// A device-path pointer as a report shows it.
struct DevicePathView {
  bool null = true;
  std::optional<std::string> text;  // the UEFI text; nothing when the bytes are no valid path
  uint64_t address = 0;
  std::string problem;  // why there is no text ("not in pool memory", "malformed")
};

struct UsbInfoView {
  bool valid = false;  // false: the record's address could not be read
  uint64_t address = 0;
  uint8_t portCount = 0;
  std::vector<DevicePathView> portDevicePath;  // 10
  std::vector<uint32_t> portPfa;               // 11
  uint32_t vatroPortPfa = 0;
  uint32_t tolmPortPfa = 0;
  std::vector<DevicePathView> hcDevicePath;  // 2
  DevicePathView fixedDevicePath;
  bool reservedBytesZero = true;
};

struct HcLocationView {
  uint64_t segment = 0, bus = 0, device = 0, function = 0;
  uint8_t present = 0;
};

struct HcLocationsView {
  bool valid = false;
  uint64_t address = 0;
  std::vector<HcLocationView> locations;  // 2
};

// What a step gave back, decoded at the moment it returned.
using StepResult = std::variant<std::monostate, uint32_t /*revision*/, UsbInfoView, HcLocationsView,
                                uint8_t /*GetGpio value*/, std::string /*a note*/>;

struct StepView {
  std::string title;   // "call GetRevision", "install csmUsbTrigger", ...
  nlohmann::ordered_json given;
  std::optional<EFI_STATUS> status;
  StepResult result;
  bool stopped = false;  // the watchdog stopped it
  TimeNs startNs = 0, endNs = 0;
};

struct UartView {
  std::string text;
  uint8_t lcr = 0, fcr = 0, mcr = 0;
  uint16_t divisor = 0;
};

struct SuperIoView {
  uint64_t writes = 0;
  bool uart3Active = false, uart2Active = false;
};

struct GpioView {
  uint8_t socket = 0, die = 0, pin = 0;
  uint32_t control = 0;
};

}  // namespace sbsim
