// The names of boot-service argument values as the call log shows them.
#include "Services/BootServiceNames.h"

#include <cstdio>

#include "Services/BootServices.h"

namespace sbsim {

// The table is indexed by the type's value, so its order must follow the EFI_MEMORY_TYPE
// enumeration from 0.
std::string MemoryTypeName(uint32_t type) {
  static const char *const kNames[] = {
      "EfiReservedMemoryType", "EfiLoaderCode",         "EfiLoaderData",         "EfiBootServicesCode",
      "EfiBootServicesData",   "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory",
      "EfiUnusableMemory",     "EfiACPIReclaimMemory",   "EfiACPIMemoryNVS",      "EfiMemoryMappedIO",
      "EfiMemoryMappedIOPortSpace", "EfiPalCode",       "EfiPersistentMemory"};
  if (type < sizeof kNames / sizeof kNames[0]) {
    return kNames[type];
  }
  char text[40];
  // The higher bound is tested first, since an OS type also passes the OEM test. Type 15, one past
  // the table, gives "invalid type 0xF".
  std::snprintf(text, sizeof text, "%s type 0x%X", type >= 0x80000000u ? "OS" : type >= 0x70000000u ? "OEM" : "invalid",
                type);
  return text;
}

std::string TplName(EFI_TPL tpl) {
  switch (tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
  }
  return std::to_string(tpl);
}

std::string EventTypeText(uint32_t type) {
  struct Flag {
    uint32_t bit;
    const char *name;
  };
  static const Flag kFlags[] = {{EVT_TIMER, "EVT_TIMER"},
                                {EVT_RUNTIME, "EVT_RUNTIME"},
                                {EVT_NOTIFY_WAIT, "EVT_NOTIFY_WAIT"},
                                {EVT_NOTIFY_SIGNAL, "EVT_NOTIFY_SIGNAL"}};
  // Named flags are taken out of rest as they are found, in table order. 0x80000200 gives
  // "EVT_TIMER|EVT_NOTIFY_SIGNAL".
  std::string text;
  uint32_t rest = type;
  for (const Flag &flag : kFlags) {
    if (type & flag.bit) {
      text += (text.empty() ? "" : "|") + std::string(flag.name);
      rest &= ~flag.bit;
    }
  }
  // Bits without a name are shown together as one number, so 0x201 gives "EVT_NOTIFY_SIGNAL|0x1".
  // A type of zero has neither names nor leftover bits and becomes "0x0", so the text is never
  // empty.
  if (rest != 0 || text.empty()) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%X", rest);
    text += (text.empty() ? "" : "|") + std::string(number);
  }
  return text;
}

// Maps an offset to a string literal, which the caller may keep without copying. An offset inside
// the table header, or between two members, matches no case.
const char *BootServiceName(size_t offset) {
// The member's name is written once and serves both as the offset to match and as the text, so the
// two cannot drift apart.
#define SBSIM_MEMBER(member) \
  case offsetof(EFI_BOOT_SERVICES, member): return #member;
  switch (offset) {
    SBSIM_MEMBER(RaiseTPL)
    SBSIM_MEMBER(RestoreTPL)
    SBSIM_MEMBER(AllocatePages)
    SBSIM_MEMBER(FreePages)
    SBSIM_MEMBER(GetMemoryMap)
    SBSIM_MEMBER(AllocatePool)
    SBSIM_MEMBER(FreePool)
    SBSIM_MEMBER(CreateEvent)
    SBSIM_MEMBER(SetTimer)
    SBSIM_MEMBER(WaitForEvent)
    SBSIM_MEMBER(SignalEvent)
    SBSIM_MEMBER(CloseEvent)
    SBSIM_MEMBER(CheckEvent)
    SBSIM_MEMBER(InstallProtocolInterface)
    SBSIM_MEMBER(ReinstallProtocolInterface)
    SBSIM_MEMBER(UninstallProtocolInterface)
    SBSIM_MEMBER(HandleProtocol)
    SBSIM_MEMBER(RegisterProtocolNotify)
    SBSIM_MEMBER(LocateHandle)
    SBSIM_MEMBER(LocateDevicePath)
    SBSIM_MEMBER(InstallConfigurationTable)
    SBSIM_MEMBER(LoadImage)
    SBSIM_MEMBER(StartImage)
    SBSIM_MEMBER(Exit)
    SBSIM_MEMBER(UnloadImage)
    SBSIM_MEMBER(ExitBootServices)
    SBSIM_MEMBER(GetNextMonotonicCount)
    SBSIM_MEMBER(Stall)
    SBSIM_MEMBER(SetWatchdogTimer)
    SBSIM_MEMBER(ConnectController)
    SBSIM_MEMBER(DisconnectController)
    SBSIM_MEMBER(OpenProtocol)
    SBSIM_MEMBER(CloseProtocol)
    SBSIM_MEMBER(OpenProtocolInformation)
    SBSIM_MEMBER(ProtocolsPerHandle)
    SBSIM_MEMBER(LocateHandleBuffer)
    SBSIM_MEMBER(LocateProtocol)
    SBSIM_MEMBER(InstallMultipleProtocolInterfaces)
    SBSIM_MEMBER(UninstallMultipleProtocolInterfaces)
    SBSIM_MEMBER(CalculateCrc32)
    SBSIM_MEMBER(CopyMem)
    SBSIM_MEMBER(SetMem)
    SBSIM_MEMBER(CreateEventEx)
  }
#undef SBSIM_MEMBER
  return "unknown member";
}

// The text stays empty because an address has no name of its own; the last value is the one the
// handle, event and GUID arguments set too, while a TPL leaves it at its default.
CallArgument PointerArgument(std::string name, const void *pointer) {
  return {std::move(name), reinterpret_cast<uint64_t>(pointer), "", true};
}

CallArgument TplArgument(std::string name, EFI_TPL tpl) { return {std::move(name), tpl, TplName(tpl)}; }

// Reads the GUID directly, so a pointer that is not null must be readable here. For a pointer
// handed over by the image, use the overload that takes the value already read.
CallArgument GuidArgument(std::string name, const EFI_GUID *guid) {
  return GuidArgument(std::move(name), guid, guid == nullptr ? std::nullopt : std::optional<EFI_GUID>(*guid));
}

CallArgument GuidArgument(std::string name, const void *address, const std::optional<EFI_GUID> &value) {
  // Null is tested before the value, so "unreadable" is left for an address that is not null but
  // yielded no GUID.
  std::string text = address == nullptr ? "null" : value ? GuidText(*value) : "unreadable";
  return {std::move(name), reinterpret_cast<uint64_t>(address), std::move(text), true};
}

}  // namespace sbsim
