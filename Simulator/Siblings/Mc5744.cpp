// The MC5744 port-enable protocol's members.
#include "Siblings/Mc5744.h"
#include "HostImage/GuestEntry.h"

namespace sbsim {

// Port enables pass through two stages: SetPortEnables stores the caller's words in pending_, and
// ApplyConfiguration copies pending_ to applied_. After setting 1, 0, 1, 1, AppliedPortEnables
// still gives 1, 1, 1, 1 until the apply succeeds.
Mc5744::Mc5744(Machine &machine) : SiblingProtocol(machine, gMc5744ProtocolGuid, "Mc5744") {
  void **unused[] = {&served_.table.Unused1, &served_.table.Unused2, &served_.table.Unused3,
                     &served_.table.Unused4, &served_.table.Unused5, &served_.table.Unused6};
  for (void **entry : unused) {
    *entry = NotProvidedEntry();
  }
  served_.table.ApplyConfiguration = ApplyConfiguration;
  served_.table.SetPortEnables = SetPortEnables;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI Mc5744::ApplyConfiguration(Mc5744Protocol *self, UINTN apply) {
  Mc5744 *owner = decltype(served_)::From(self, "Mc5744.ApplyConfiguration");
  if (owner == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The apply argument is only recorded; its value does not change what happens.
  if (const FaultRule *failed = owner->Called("ApplyConfiguration", {apply})) return failed->status;
  owner->applied_ = owner->pending_;
  return EFI_SUCCESS;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI Mc5744::SetPortEnables(Mc5744Protocol *self, UINT32 *portEnables) {
  const char *operation = "Mc5744.SetPortEnables";
  Mc5744 *owner = decltype(served_)::From(self, operation);
  if (owner == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Reading into a local copy leaves pending_ as it was when the read or the fault plan fails the
  // call.
  auto pending = owner->pending_;
  // The read comes before Called because the four words are the recorded arguments; a failed read
  // therefore records no sibling call.
  if (!owner->machine_.guestMemory().Read(operation, "PortEnables", portEnables, pending.data(),
                                          sizeof pending)) {
    return EFI_INVALID_PARAMETER;
  }
  if (const FaultRule *failed = owner->Called("SetPortEnables", {pending[0], pending[1], pending[2], pending[3]})) {
    return failed->status;
  }
  owner->pending_ = pending;
  return EFI_SUCCESS;
}

}  // namespace sbsim
