// The SMM communication protocol: records each Communicate (the buffer's bytes
// as they were at the call and the size argument) and answers a chosen status.
// A buffer outside runtime-services memory, or whose header's message length
// does not fit the size, is recorded as the caller's error.
#pragma once
#include <vector>

#include "Siblings/SiblingProtocol.h"
#include <Protocol/SmmCommunication.h>

namespace sbsim {

struct SmmMessage {
  TimeNs time;
  std::vector<uint8_t> bytes;  // CommSize bytes of the buffer (no more than its live pool allocation holds),
                               // or none for a null buffer
  uint64_t size;               // *CommSize at the call
  EFI_STATUS status;           // what Communicate returned
};

class SmmCommunication final : public SiblingProtocol {
 public:
  explicit SmmCommunication(Machine &machine);
  void SetStatus(EFI_STATUS status) { status_ = status; }
  const std::vector<SmmMessage> &Messages() const { return messages_; }

 private:
  void *Interface() override { return &served_.table; }
  void CheckCallersBuffer(const void *buffer, const UINTN *size);
  size_t ReadableBytes(const void *buffer, uint64_t size);
  static EFI_STATUS EFIAPI Communicate(EFI_SMM_COMMUNICATION_PROTOCOL *self, VOID *buffer, UINTN *size);

  ServedTable<EFI_SMM_COMMUNICATION_PROTOCOL, SmmCommunication> served_;
  EFI_STATUS status_ = EFI_SUCCESS;
  std::vector<SmmMessage> messages_;
};

}  // namespace sbsim
