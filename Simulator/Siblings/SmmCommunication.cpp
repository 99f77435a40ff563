#include "SmmCommunication.h"

#include <cstdio>
#include <iterator>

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
    message.bytes.assign(bytes, bytes + owner.ReadableBytes(buffer, *size));
  }
  owner.Record("Communicate", {message.size});
  owner.messages_.push_back(std::move(message));
  return owner.status_;
}

// The handler may read only memory that is still allocated: bytes past the end of
// the pool allocation holding the buffer, or a buffer in no live allocation at all
// (freed, or never pool), are not taken, and the overrun is recorded as a fault.
size_t SmmCommunication::ReadableBytes(const void *buffer, uint64_t size) {
  const auto &live = machine_.pool().Live();
  auto after = live.upper_bound(buffer);
  size_t readable = 0;
  if (after != live.begin()) {
    auto holder = std::prev(after);
    uintptr_t address = reinterpret_cast<uintptr_t>(buffer);
    uintptr_t end = reinterpret_cast<uintptr_t>(holder->first) + holder->second.size;
    if (address < end) {
      readable = end - address;
    }
  }
  if (size <= readable) {
    return static_cast<size_t>(size);
  }
  char text[128];
  std::snprintf(text, sizeof text,
                "Communicate with a size of %llu bytes, of which only %zu lie in live pool memory",
                static_cast<unsigned long long>(size), readable);
  machine_.recorder().AddFault(machine_.clock().Now(), FaultKind::GuestError, text, reinterpret_cast<uintptr_t>(buffer));
  return readable;
}

}  // namespace sbsim
