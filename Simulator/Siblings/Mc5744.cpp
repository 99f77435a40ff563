// The MC5744 port-enable protocol's members.
#include "Siblings/Mc5744.h"
#include "HostImage/GuestEntry.h"

namespace sbsim {

Mc5744::Mc5744(Machine &machine) : SiblingProtocol(machine, gMc5744ProtocolGuid, "Mc5744") {
  void **unused[] = {&served_.table.Unused1, &served_.table.Unused2, &served_.table.Unused3,
                     &served_.table.Unused4, &served_.table.Unused5, &served_.table.Unused6};
  for (void **entry : unused) {
    *entry = NotProvidedEntry();
  }
  served_.table.ApplyConfiguration = ApplyConfiguration;
  served_.table.SetPortEnables = SetPortEnables;
  served_.owner = this;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI Mc5744::ApplyConfiguration(Mc5744Protocol *self, UINTN apply) {
  Mc5744 &owner = decltype(served_)::From(self);
  if (const FaultRule *failed = owner.Called("ApplyConfiguration", {apply})) return failed->status;
  owner.applied_ = owner.pending_;
  return EFI_SUCCESS;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI Mc5744::SetPortEnables(Mc5744Protocol *self, UINT32 *portEnables) {
  Mc5744 &owner = decltype(served_)::From(self);
  if (const FaultRule *failed = owner.Called("SetPortEnables", {portEnables[0], portEnables[1], portEnables[2], portEnables[3]})) {
    return failed->status;
  }
  for (size_t index = 0; index < owner.pending_.size(); index++) {
    owner.pending_[index] = portEnables[index];
  }
  return EFI_SUCCESS;
}

}  // namespace sbsim
