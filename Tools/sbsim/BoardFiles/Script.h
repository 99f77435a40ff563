// The steps a board file's script plays after the driver's entry, as data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Board/Board.h"
#include <Protocol/SbServiceProtocol.h>

namespace sbsim {

enum class Service { GetRevision, GetUsbInfo, RefreshUsbInfo, ApplyUsbDisablePolicy, GetUsbHcLocations, GetGpio, SetGpio };

// The services a script calls: the name a board file gives and the member of
// the protocol that holds the entry. Everything else about the list (the names
// the loader takes, the entry a step calls) comes from this table.
struct ServiceRow {
  Service service;
  const char *name;
  size_t member;  // offset of the entry in SbServiceProtocol
};
inline constexpr ServiceRow kServices[] = {
    {Service::GetRevision, "GetRevision", offsetof(SbServiceProtocol, GetRevision)},
    {Service::GetUsbInfo, "GetUsbInfo", offsetof(SbServiceProtocol, GetUsbInfo)},
    {Service::RefreshUsbInfo, "RefreshUsbInfo", offsetof(SbServiceProtocol, RefreshUsbInfo)},
    {Service::ApplyUsbDisablePolicy, "ApplyUsbDisablePolicy", offsetof(SbServiceProtocol, ApplyUsbDisablePolicy)},
    {Service::GetUsbHcLocations, "GetUsbHcLocations", offsetof(SbServiceProtocol, GetUsbHcLocations)},
    {Service::GetGpio, "GetGpio", offsetof(SbServiceProtocol, GetGpio)},
    {Service::SetGpio, "SetGpio", offsetof(SbServiceProtocol, SetGpio)},
};

// The protocols a script can install and remove.
enum class ScriptProtocol { CsmUsbTrigger, SmmCommunication, Mc5744, UsbPortTable, AttributeRead, PlatformInfo, UsbPortControl };

struct ScriptProtocolRow {
  ScriptProtocol protocol;
  const char *name;
};
inline constexpr ScriptProtocolRow kScriptProtocols[] = {
    {ScriptProtocol::CsmUsbTrigger, "csmUsbTrigger"}, {ScriptProtocol::SmmCommunication, "smmCommunication"},
    {ScriptProtocol::Mc5744, "mc5744"},               {ScriptProtocol::UsbPortTable, "usbPortTable"},
    {ScriptProtocol::AttributeRead, "attributeRead"}, {ScriptProtocol::PlatformInfo, "platformInfo"},
    {ScriptProtocol::UsbPortControl, "usbPortControl"},
};

// Each table lists its enumeration once, in order, so that a row is found by its
// value: a row out of place does not compile.
template <typename Row, size_t N, typename Key>
constexpr bool InEnumOrder(const Row (&rows)[N], Key key) {
  for (size_t i = 0; i < N; i++) {
    if (static_cast<size_t>(key(rows[i])) != i) return false;
  }
  return true;
}
static_assert(InEnumOrder(kServices, [](const ServiceRow &row) { return row.service; }));
static_assert(InEnumOrder(kScriptProtocols, [](const ScriptProtocolRow &row) { return row.protocol; }));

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

inline const char *ServiceName(Service service) { return kServices[static_cast<size_t>(service)].name; }
inline const char *ScriptProtocolName(ScriptProtocol protocol) {
  return kScriptProtocols[static_cast<size_t>(protocol)].name;
}
// The entry of the protocol a step of this service calls, as the protocol holds it.
const void *ServiceEntry(const SbServiceProtocol &protocol, Service service);

// The GpioPinId the GPIO services take: socket in bits 15:14, die in 13:10, pin in 7:0.
constexpr uint32_t GpioPinId(uint8_t socket, uint8_t die, uint8_t pin) {
  return (uint32_t{socket} << 14) | (uint32_t{die} << 10) | pin;
}

}  // namespace sbsim
