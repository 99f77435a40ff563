/*
 * Maps the script's enums to the names used for them. Each table is indexed by enum value, so its
 * order must match the enum in Script.h, and a new enumerator needs its name at the same position.
 */
#include "Script.h"

namespace sbsim {

const std::vector<std::string> &ServiceNames() {
  static const std::vector<std::string> names{"GetRevision",       "GetUsbInfo", "RefreshUsbInfo", "ApplyUsbDisablePolicy",
                                              "GetUsbHcLocations", "GetGpio",    "SetGpio"};
  return names;
}

// The pointer stays valid after the call because it points into the function's static table.
const char *ServiceName(Service service) { return ServiceNames()[static_cast<size_t>(service)].c_str(); }

const std::vector<std::string> &ScriptProtocolNames() {
  static const std::vector<std::string> names{"csmUsbTrigger", "smmCommunication", "mc5744",        "usbPortTable",
                                              "attributeRead", "platformInfo",     "usbPortControl"};
  return names;
}

const char *ScriptProtocolName(ScriptProtocol protocol) {
  return ScriptProtocolNames()[static_cast<size_t>(protocol)].c_str();
}

}  // namespace sbsim
