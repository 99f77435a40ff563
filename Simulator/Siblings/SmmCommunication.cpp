#include "SmmCommunication.h"

namespace sbsim {

SmmCommunication::SmmCommunication(Machine &machine)
    : SiblingProtocol(machine, gEfiSmmCommunicationProtocolGuid, "SmmCommunication") {
  served_.table.Communicate = Communicate;
  served_.owner = this;
}

EFI_STATUS EFIAPI SmmCommunication::Communicate(EFI_SMM_COMMUNICATION_PROTOCOL *self, VOID *buffer, UINTN *size) {
  SmmCommunication &owner = decltype(served_)::From(self);
  SmmMessage message{owner.machine_.clock().Now(), {}, size == nullptr ? 0 : *size, owner.status_};
  if (buffer != nullptr && size != nullptr) {
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    message.bytes.assign(bytes, bytes + *size);
  }
  owner.Record("Communicate", {message.size});
  owner.messages_.push_back(std::move(message));
  return owner.status_;
}

}  // namespace sbsim
