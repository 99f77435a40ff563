// The SMM communication protocol: Communicate, and the checks of the caller's buffer.
#include "Siblings/SmmCommunication.h"
#include "HostImage/GuestEntry.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <iterator>

namespace sbsim {

SmmCommunication::SmmCommunication(Machine &machine)
    : SiblingProtocol(machine, gEfiSmmCommunicationProtocolGuid, "SmmCommunication") {
  served_.table.Communicate = Communicate;
}

SBSIM_GUEST_ENTRY EFI_STATUS EFIAPI SmmCommunication::Communicate(EFI_SMM_COMMUNICATION_PROTOCOL *self, VOID *buffer, UINTN *size) {
  const char *operation = "SmmCommunication.Communicate";
  SmmCommunication *owner = decltype(served_)::From(self, operation);
  if (owner == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::optional<UINTN> given =
      size == nullptr ? std::optional<UINTN>(0) : owner->machine_.guestMemory().Get(operation, "CommSize", size);
  if (!given) {
    return EFI_INVALID_PARAMETER;
  }
  SmmMessage message{owner->machine_.clock().Now(), {}, *given, owner->status_};
  owner->CheckCallersBuffer(buffer, size == nullptr ? nullptr : &*given);
  if (buffer != nullptr && size != nullptr) {
    // Only live pool is taken, which the image may read.
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    message.bytes.assign(bytes, bytes + owner->ReadableBytes(buffer, *given));
  }
  if (const FaultRule *failed = owner->Called("Communicate", {message.size})) message.status = failed->status;
  EFI_STATUS status = message.status;
  owner->messages_.push_back(std::move(message));
  return status;
}

// What the caller owes: a buffer in runtime-services memory, which stays where
// the handler can reach it, whose header's message length fits the size given.
void SmmCommunication::CheckCallersBuffer(const void *buffer, const UINTN *size) {
  Machine &machine = machine_;
  auto fault = [&](const std::string &text) {
    machine.recorder().AddFault(machine.clock().Now(), FaultKind::GuestError, text,
                                reinterpret_cast<uintptr_t>(buffer));
  };
  const Pool::LiveBlock *block = buffer != nullptr ? machine.pool().BlockHolding(buffer) : nullptr;
  const Allocation *holder = block != nullptr ? &block->second : nullptr;
  size_t room = 0;
  if (block != nullptr) {
    room = block->second.size - (reinterpret_cast<uintptr_t>(buffer) - reinterpret_cast<uintptr_t>(block->first));
  }
  if (holder == nullptr || holder->type != EfiRuntimeServicesData) {
    fault("Communicate with a buffer that is not in runtime-services memory");
  }
  constexpr size_t kHeaderSize = offsetof(EFI_SMM_COMMUNICATE_HEADER, Data);
  if (size == nullptr || holder == nullptr || room < kHeaderSize) {
    return;  // no header to read
  }
  uint64_t length = static_cast<const EFI_SMM_COMMUNICATE_HEADER *>(buffer)->MessageLength;
  if (*size < kHeaderSize || length > *size - kHeaderSize) {
    char text[128];
    std::snprintf(text, sizeof text, "Communicate with a message length of %llu that does not fit a size of %llu",
                  static_cast<unsigned long long>(length), static_cast<unsigned long long>(*size));
    fault(text);
  }
}

// The handler may read only memory that is still allocated: bytes past the end of
// the pool allocation holding the buffer, or a buffer in no live allocation at all
// (freed, or never pool), are not taken, and the overrun is recorded as a fault.
size_t SmmCommunication::ReadableBytes(const void *buffer, uint64_t size) {
  size_t readable = 0;
  if (const Pool::LiveBlock *holder = machine_.pool().BlockHolding(buffer)) {
    readable = reinterpret_cast<uintptr_t>(holder->first) + holder->second.size - reinterpret_cast<uintptr_t>(buffer);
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
