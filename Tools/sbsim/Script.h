// The steps a board file's script plays after the driver's entry, as data.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Simulator/Board.h"

namespace sbsim {

enum class Service { GetRevision, GetUsbInfo, RefreshUsbInfo, ApplyUsbDisablePolicy, GetUsbHcLocations, GetGpio, SetGpio };

// The protocols a script can install and remove.
enum class ScriptProtocol { CsmUsbTrigger, SmmCommunication, Mc5744, UsbPortTable, AttributeRead, PlatformInfo, UsbPortControl };

struct GpioPinAddress {
  uint8_t socket = 0;
  uint8_t die = 0;
  uint8_t pin = 0;
};

struct Step {
  enum class Kind { Call, Install, Uninstall, SetAttribute, SetPin, AdvanceUs };
  Kind kind = Kind::Call;
  nlohmann::ordered_json given;  // the step as the file wrote it, for the report

  Service service = Service::GetRevision;  // Call
  uint32_t gpioPin = 0;                    // Call GetGpio / SetGpio: the 32-bit pin identifier
  uint8_t gpioValue = 0;                   // Call SetGpio: the BOOLEAN byte as given

  ScriptProtocol protocol = ScriptProtocol::CsmUsbTrigger;  // Install / Uninstall

  std::u16string attribute;  // SetAttribute
  AttributeValue attributeValue;

  GpioPinAddress pinAddress;  // SetPin
  uint8_t level = 0;

  uint64_t advanceUs = 0;  // AdvanceUs
};

using Script = std::vector<Step>;

const char *ServiceName(Service service);
const std::vector<std::string> &ServiceNames();
const char *ScriptProtocolName(ScriptProtocol protocol);
const std::vector<std::string> &ScriptProtocolNames();

// The GpioPinId the GPIO services take: socket in bits 15:14, die in 13:10, pin in 7:0.
constexpr uint32_t GpioPinId(uint8_t socket, uint8_t die, uint8_t pin) {
  return (uint32_t{socket} << 14) | (uint32_t{die} << 10) | pin;
}

}  // namespace sbsim
