// What the values of boot-service arguments mean, as the call log shows them:
// memory types, task priority levels, event types, protocol GUIDs, and the
// names of the table's members.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "Core/Recorder.h"
#include <Uefi.h>

namespace sbsim {

// "EfiBootServicesData"; "OEM type 0x70000001" and the like outside the table.
std::string MemoryTypeName(uint32_t type);
// "TPL_CALLBACK"; the number for a level without a name.
std::string TplName(EFI_TPL tpl);
// The EVT_ flags of an event type, joined by "|"; "0" for none.
std::string EventTypeText(uint32_t type);
// The name of the boot-services member at this offset of EFI_BOOT_SERVICES.
const char *BootServiceName(size_t tableOffset);

CallArgument PointerArgument(std::string name, const void *pointer);
CallArgument TplArgument(std::string name, EFI_TPL tpl);
// A GUID argument: its text form, "null" for a null pointer.
CallArgument GuidArgument(std::string name, const EFI_GUID *guid);
// A GUID the image named at address: its text when it could be read, "unreadable" when not.
CallArgument GuidArgument(std::string name, const void *address, const std::optional<EFI_GUID> &value);

}  // namespace sbsim
