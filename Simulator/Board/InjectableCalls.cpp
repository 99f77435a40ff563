// The table of injectable calls: every status-returning boot service and sibling member, with its failing statuses.
#include "Board/InjectableCalls.h"

#include <Uefi.h>

namespace sbsim {

// The failures are those a service may return when its caller did nothing
// wrong: running out of resources, a protocol not there, a device that does not
// answer. An invalid parameter, which only a caller's mistake earns, is left to
// the simulator's own checks. Of the sibling members, only those whose status
// their callers examine fail: the others always complete their outputs.
const std::vector<InjectableCall> &InjectableCalls() {
  static const std::vector<InjectableCall> calls = {
      {"AllocatePages", nullptr, false, {}},
      {"FreePages", nullptr, false, {}},
      {"GetMemoryMap", nullptr, false, {}},
      {"AllocatePool", nullptr, false, {EFI_OUT_OF_RESOURCES}},
      {"FreePool", nullptr, false, {}},
      {"CreateEvent", nullptr, false, {EFI_OUT_OF_RESOURCES}},
      {"SetTimer", nullptr, false, {}},
      {"WaitForEvent", nullptr, false, {}},
      {"SignalEvent", nullptr, false, {}},
      {"CloseEvent", nullptr, false, {}},
      {"CheckEvent", nullptr, false, {}},
      {"InstallProtocolInterface", nullptr, true, {EFI_OUT_OF_RESOURCES}},
      {"ReinstallProtocolInterface", nullptr, true, {}},
      {"UninstallProtocolInterface", nullptr, true, {EFI_ACCESS_DENIED}},
      {"HandleProtocol", nullptr, true, {EFI_UNSUPPORTED}},
      {"RegisterProtocolNotify", nullptr, true, {EFI_OUT_OF_RESOURCES}},
      {"LocateHandle", nullptr, true, {}},
      {"LocateDevicePath", nullptr, true, {EFI_NOT_FOUND}},
      {"InstallConfigurationTable", nullptr, false, {}},
      {"LoadImage", nullptr, false, {}},
      {"StartImage", nullptr, false, {}},
      {"Exit", nullptr, false, {}},
      {"UnloadImage", nullptr, false, {}},
      {"ExitBootServices", nullptr, false, {}},
      {"GetNextMonotonicCount", nullptr, false, {}},
      {"Stall", nullptr, false, {}},
      {"SetWatchdogTimer", nullptr, false, {}},
      {"ConnectController", nullptr, false, {}},
      {"DisconnectController", nullptr, false, {}},
      {"OpenProtocol", nullptr, true, {}},
      {"CloseProtocol", nullptr, true, {}},
      {"OpenProtocolInformation", nullptr, true, {}},
      {"ProtocolsPerHandle", nullptr, false, {}},
      {"LocateHandleBuffer", nullptr, true, {}},
      {"LocateProtocol", nullptr, true, {EFI_NOT_FOUND}},
      {"InstallMultipleProtocolInterfaces", nullptr, true, {EFI_OUT_OF_RESOURCES, EFI_ALREADY_STARTED}},
      {"UninstallMultipleProtocolInterfaces", nullptr, true, {EFI_INVALID_PARAMETER}},
      {"CalculateCrc32", nullptr, false, {}},
      {"CreateEventEx", nullptr, false, {}},
      {"GetPortTable", "UsbPortTable", false, {}},
      {"GetPortCount", "UsbPortTable", false, {EFI_DEVICE_ERROR}},
      {"GetHostControllerList", "UsbPortTable", false, {}},
      {"GetAttribute", "AttributeRead", false, {EFI_NOT_FOUND}},
      {"GetPlatformInfo", "PlatformInfo", false, {}},
      {"DisablePorts", "UsbPortControl", false, {}},
      {"SetPortEnables", "Mc5744", false, {}},
      {"ApplyConfiguration", "Mc5744", false, {}},
      {"Communicate", "SmmCommunication", false, {EFI_ACCESS_DENIED, EFI_BAD_BUFFER_SIZE}},
      {"GetLocation", "PciIo", false, {}},
  };
  return calls;
}

const InjectableCall *FindInjectableCall(std::string_view name) {
  for (const InjectableCall &call : InjectableCalls()) {
    if (name == call.name) return &call;
  }
  return nullptr;
}

}  // namespace sbsim
