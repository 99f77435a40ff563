// The platform identity protocol: hands out the platform record with its SystemId.
#pragma once
#include "Siblings/SiblingProtocol.h"
#include <Protocol/SiblingProtocols.h>

namespace sbsim {

class PlatformInfo final : public SiblingProtocol {
 public:
  explicit PlatformInfo(Machine &machine);
  void SetSystemId(uint16_t systemId) { record_.SystemId = systemId; }

 private:
  void *Interface() override { return &table_; }
  // Takes no instance pointer, so it finds its owner through the current machine.
  static EFI_STATUS EFIAPI GetPlatformInfo(PlatformInfoRecord **record);

  PlatformInfoProtocol table_;
  PlatformInfoRecord record_{};
  static thread_local PlatformInfo *served_;
};

}  // namespace sbsim
