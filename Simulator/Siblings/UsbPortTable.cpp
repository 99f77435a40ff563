// The board's USB port table protocol's members.
#include "Siblings/UsbPortTable.h"
#include "HostImage/GuestEntry.h"

#include <cstring>

namespace sbsim {

UsbPortTable::UsbPortTable(Machine &machine) : SiblingProtocol(machine, gUsbPortTableProtocolGuid, "UsbPortTable") {
  // Clearing has to come first, since it would wipe the entries assigned below.
  std::memset(&served_.table, 0, sizeof served_.table);
  served_.table.Unused1 = NotProvidedEntry();
  served_.table.Unused2 = NotProvidedEntry();
  served_.table.GetPortTable = GetPortTable;
  served_.table.GetPortCount = GetPortCount;
  served_.table.Unused5 = NotProvidedEntry();
  served_.table.GetHostControllerList = GetHostControllerList;
  // Even an empty list stores the extra entry past its end, so GetHostControllerList has an
  // address to give and its size minus one comes to 0.
  SetHostControllers({});
}

// Rebuilds the table from scratch. A table pointer handed out by an earlier GetPortTable must not
// be used after this, because both the entries and their texts are replaced.
void UsbPortTable::SetPorts(std::vector<UsbPortSpec> ports) {
  texts_.clear();
  // Entries point into these strings. Without the reserve, a later push_back could move them, and
  // a short string keeps its characters inside the object, so earlier DevicePathText pointers
  // would dangle.
  texts_.reserve(ports.size());
  entries_.assign(ports.size(), UsbPortEntry{});
  entries_.reserve(1);  // an empty table still has an address
  for (size_t index = 0; index < ports.size(); index++) {
    UsbPortEntry &entry = entries_[index];
    entry.Type = ports[index].type;
    entry.PortNumber = ports[index].portNumber;
    entry.ControllerPfa = ports[index].controllerPfa;
    entry.Flags = ports[index].flags;
    // An absent path adds no text and leaves the pointer as the cleared entry had it, while an
    // empty string still yields a valid pointer to its terminator.
    if (ports[index].devicePath) {
      texts_.push_back(*ports[index].devicePath);
      entry.DevicePathText = texts_.back().data();
    }
  }
}

// The memory after the list holds one more entry, naming a controller no board
// has, so that a read past the list's end shows in what the caller builds.
void UsbPortTable::SetHostControllers(std::vector<std::optional<std::u16string>> devicePaths) {
  // Appended before any size is taken, so the reserve and the assign below make room for it too.
  devicePaths.push_back(std::u16string(kPastTheHostControllerList));
  hostControllerTexts_.clear();
  hostControllerTexts_.reserve(devicePaths.size());
  hostControllers_.assign(devicePaths.size(), HostControllerEntry{});
  for (size_t index = 0; index < devicePaths.size(); index++) {
    // A controller without a path keeps its slot in the list, so it still counts, though no text
    // is stored and the two vectors' indexes may differ.
    if (devicePaths[index]) {
      hostControllerTexts_.push_back(*devicePaths[index]);
      hostControllers_[index].DevicePathText = hostControllerTexts_.back().data();
    }
  }
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI UsbPortTable::GetPortTable(UsbPortTableProtocol *self, UsbPortEntry **table) {
  const char *operation = "UsbPortTable.GetPortTable";
  UsbPortTable *owner = decltype(served_)::From(self, operation);
  if (owner == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (const FaultRule *failed = owner->Called("GetPortTable", {})) return failed->status;
  // With noTable_ set the Put is skipped altogether: the call succeeds and the table argument is
  // not even checked here.
  if (!owner->noTable_ && !owner->machine_.guestMemory().Put(operation, "Table", table, owner->entries_.data())) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI UsbPortTable::GetPortCount(UsbPortTableProtocol *self, UINT8 *count) {
  const char *operation = "UsbPortTable.GetPortCount";
  UsbPortTable *owner = decltype(served_)::From(self, operation);
  if (owner == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (const FaultRule *failed = owner->Called("GetPortCount", {})) return failed->status;
  // This comes before the Put, so count stays untouched whatever status was set, EFI_SUCCESS
  // included.
  if (owner->portCountStatus_) {
    return *owner->portCountStatus_;
  }
  auto ports = static_cast<UINT8>(owner->entries_.size());
  return owner->machine_.guestMemory().Put(operation, "Count", count, ports) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI UsbPortTable::GetHostControllerList(UsbPortTableProtocol *self, HostControllerEntry **list,
                                                      UINT8 *count) {
  const char *operation = "UsbPortTable.GetHostControllerList";
  UsbPortTable *owner = decltype(served_)::From(self, operation);
  if (owner == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (const FaultRule *failed = owner->Called("GetHostControllerList", {})) return failed->status;
  GuestMemory &memory = owner->machine_.guestMemory();
  // Both destinations are checked before either is written, so a bad count pointer does not leave
  // the caller with a list and no count.
  if (!memory.CheckWrite(operation, "List", list, sizeof *list) ||
      !memory.CheckWrite(operation, "Count", count, sizeof *count)) {
    return EFI_INVALID_PARAMETER;
  }
  memory.Put(operation, "List", list, owner->hostControllers_.data());
  // The extra last entry is left out of the count: two controllers given make three stored entries
  // and a reported count of 2.
  memory.Put(operation, "Count", count, static_cast<UINT8>(owner->hostControllers_.size() - 1));
  return EFI_SUCCESS;
}

}  // namespace sbsim
