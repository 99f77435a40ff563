// Installing and removing a sibling protocol, and recording the calls into it.
#include "Siblings/SiblingProtocol.h"
#include "HostImage/GuestEntry.h"

namespace sbsim {

bool SiblingProtocol::Install() {
  if (handle_ != nullptr) {
    return false;
  }
  return machine_.boot().InstallProtocolInterface(&handle_, &guid_, Interface()) == EFI_SUCCESS;
}

bool SiblingProtocol::Uninstall() {
  if (handle_ == nullptr) {
    return false;
  }
  EFI_STATUS status = machine_.boot().UninstallProtocolInterface(handle_, &guid_, Interface());
  handle_ = nullptr;
  return status == EFI_SUCCESS;
}

void SiblingProtocol::Record(const char *operation, std::vector<uint64_t> args, std::string text) {
  machine_.recorder().siblingCalls.push_back(
      {machine_.clock().Now(), name_, operation, std::move(args), std::move(text)});
}

const FaultRule *SiblingProtocol::Called(const char *operation, std::vector<uint64_t> args, std::string text) {
  Record(operation, std::move(args), std::move(text));
  return machine_.boot().InjectSibling(machine_.recorder().siblingCalls.size() - 1);
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI SiblingEntryNotProvided() {
  Machine &machine = Machine::Current();
  machine.recorder().AddFault(machine.clock().Now(), FaultKind::UnsupportedService,
                              "call of a sibling protocol entry that the driver never uses");
  return EFI_UNSUPPORTED;
}

void *NotProvidedEntry() { return reinterpret_cast<void *>(&SiblingEntryNotProvided); }

}  // namespace sbsim
