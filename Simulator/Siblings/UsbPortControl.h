// The chipset USB port control protocol: records each DisablePorts call.
#pragma once
#include "Siblings/SiblingProtocol.h"
#include <Protocol/SiblingProtocols.h>

namespace sbsim {

class UsbPortControl final : public SiblingProtocol {
 public:
  explicit UsbPortControl(Machine &machine);
  // Ports switched off so far: the OR of every mask passed.
  uint32_t DisabledPorts() const { return disabled_; }

 private:
  void *Interface() override { return &served_.table; }
  static EFI_STATUS EFIAPI DisablePorts(UsbPortControlProtocol *self, UINTN reserved, UINT32 mask, UINT32 again);

  ServedTable<UsbPortControlProtocol, UsbPortControl> served_;
  uint32_t disabled_ = 0;
};

}  // namespace sbsim
