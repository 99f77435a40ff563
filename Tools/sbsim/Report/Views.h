// The decoded values a run and its report hold: what each step gave back and
// device state (the driver's records are decoded in Simulator/Decode/Decode.h).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "Core/Clock.h"
#include "Decode/Decode.h"
#include <Uefi/UefiBaseType.h>

namespace sbsim {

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
