// The chipset USB port control protocol's members.
#include "Siblings/UsbPortControl.h"
#include "HostImage/GuestEntry.h"

namespace sbsim {

UsbPortControl::UsbPortControl(Machine &machine)
    : SiblingProtocol(machine, gUsbPortControlProtocolGuid, "UsbPortControl") {
  // The unused slots have differing names but are all filled through one void ** array, so a call
  // through any of them reaches NotProvidedEntry's entry and not an unset pointer.
  void **unused[] = {&served_.table.Unused1, &served_.table.Unused2, &served_.table.Unused3,
                     &served_.table.Unused4, &served_.table.Unused5, &served_.table.Unused6};
  for (void **entry : unused) {
    *entry = NotProvidedEntry();
  }
  served_.table.DisablePorts = DisablePorts;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI UsbPortControl::DisablePorts(UsbPortControlProtocol *self, UINTN reserved, UINT32 mask,
                                              UINT32 again) {
  UsbPortControl *owner = decltype(served_)::From(self, "UsbPortControl.DisablePorts");
  if (owner == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Called gets all three arguments before anything changes, so a call failed by a fault rule
  // leaves disabled_ as it was.
  if (const FaultRule *failed = owner->Called("DisablePorts", {reserved, mask, again})) return failed->status;
  // Masks accumulate and no call clears a bit: 0x1 followed by 0x4 leaves 0x5.
  owner->disabled_ |= mask;
  return EFI_SUCCESS;
}

}  // namespace sbsim
