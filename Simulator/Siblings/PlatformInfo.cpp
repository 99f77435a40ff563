// The platform identity protocol's members.
#include "Siblings/PlatformInfo.h"
#include "HostImage/GuestEntry.h"

namespace sbsim {

// Answers a call that carries no instance pointer through served_, which each construction on the
// thread points at the newest object. The caller gets the address of that object's own record_, so
// a later SetSystemId shows through a pointer handed out earlier.
thread_local PlatformInfo *PlatformInfo::served_ = nullptr;

PlatformInfo::PlatformInfo(Machine &machine) : SiblingProtocol(machine, gPlatformInfoProtocolGuid, "PlatformInfo") {
  table_.Unused1 = NotProvidedEntry();
  table_.GetPlatformInfo = GetPlatformInfo;
  served_ = this;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI PlatformInfo::GetPlatformInfo(PlatformInfoRecord **record) {
  if (const FaultRule *failed = served_->Called("GetPlatformInfo", {})) return failed->status;
  PlatformInfoRecord *served = &served_->record_;
  return served_->machine_.guestMemory().Put("PlatformInfo.GetPlatformInfo", "Record", record, served)
             ? EFI_SUCCESS
             : EFI_INVALID_PARAMETER;
}

}  // namespace sbsim
